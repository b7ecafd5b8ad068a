// A release served over TLS on loopback the way the self-update fetches it: an Ed25519 key pair
// and a certificate for 127.0.0.1 made with the openssl command, the signed version index, and an
// installer that is a shell script writing a marker. The installer goes out in small pieces with
// a pause between them, so the progress of the download can be watched.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';

const REPOSITORY = 'maker/product';

function openssl(dir, args) {
  return execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] }).toString();
}

// A CA and a server certificate for 127.0.0.1 signed by it, in `dir`.
function makeTlsIdentity(dir) {
  writeFileSync(
    join(dir, 'server.ext'),
    'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n',
  );
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(dir, ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-subj', '/CN=e2e test CA', '-days', '2',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  openssl(dir, ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1']);
  openssl(dir, ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext']);
}

export function installerName(version) {
  return `Vantreel_${version}_Windows_x64-setup.exe`;
}

// "#!/bin/sh" writing "installed" into `marker`, padded with comment lines to `size` bytes.
export function installerScript(marker, size = 96 * 1024) {
  const script = `#!/bin/sh\necho installed > '${marker}'\nexit 0\n`;
  const line = `# ${'-'.repeat(76)}\n`;
  return script + line.repeat(Math.ceil((size - script.length) / line.length));
}

// Serves `installer` for `version` from `dir` (created). With `tamper`, the bytes served differ in
// one place from the bytes the index signs. Answers with the test host's --update-sources file.
export async function serveRelease(dir, { version, installer, tamper = false, pieces = 48, pauseMs = 40 }) {
  mkdirSync(dir, { recursive: true });
  makeTlsIdentity(dir);
  openssl(dir, ['genpkey', '-algorithm', 'ed25519', '-out', 'release.key']);
  openssl(dir, ['pkey', '-in', 'release.key', '-pubout', '-out', 'release.pub']);

  const file = installerName(version);
  const signed = Buffer.from(installer);
  const sha256 = createHash('sha256').update(signed).digest('hex');
  writeFileSync(join(dir, 'message'), `vantreel-update-index-1\n${version}\n${file}\n${signed.length}\n${sha256}\n`);
  openssl(dir, ['pkeyutl', '-sign', '-rawin', '-inkey', 'release.key', '-in', 'message', '-out', 'signature']);
  const index = JSON.stringify({
    version,
    file,
    size: signed.length,
    sha256,
    signature: readFileSync(join(dir, 'signature')).toString('hex'),
  });
  const served = Buffer.from(signed);
  if (tamper) served[served.length - 2] ^= 0x20;

  const indexName = `Vantreel_${version}_update.json`;
  const paths = (name) => [`/${REPOSITORY}/releases/download/v${version}/${name}`, `/download/downloads/${name}`];
  const requests = [];
  const server = createServer(
    { cert: readFileSync(join(dir, 'server.pem')), key: readFileSync(join(dir, 'server.key')) },
    async (req, res) => {
      requests.push({ method: req.method, url: req.url, range: req.headers.range ?? null });
      if (paths(indexName).includes(req.url)) {
        res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(index) });
        res.end(index);
        return;
      }
      if (!paths(file).includes(req.url)) {
        res.writeHead(404).end();
        return;
      }
      const range = /^bytes=(\d+)-(\d+)$/.exec(req.headers.range ?? '');
      if (range) {
        const part = served.subarray(Number(range[1]), Number(range[2]) + 1);
        res.writeHead(206, {
          'content-length': part.length,
          'content-range': `bytes ${range[1]}-${Number(range[1]) + part.length - 1}/${served.length}`,
        });
        res.end(part);
        return;
      }
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': served.length });
      const step = Math.ceil(served.length / pieces);
      for (let at = 0; at < served.length && !res.destroyed; at += step) {
        res.write(served.subarray(at, at + step));
        await new Promise((ok) => setTimeout(ok, pauseMs));
      }
      res.end();
    },
  );
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const base = `https://127.0.0.1:${server.address().port}`;

  const sourcesFile = join(dir, 'update-sources.json');
  const stagingRoot = join(dir, 'staging');
  mkdirSync(stagingRoot, { mode: 0o700 });
  writeFileSync(
    sourcesFile,
    JSON.stringify({
      releaseHost: base,
      releaseRepository: REPOSITORY,
      mirrorHost: base,
      publicKeyFile: join(dir, 'release.pub'),
      caFile: join(dir, 'ca.pem'),
      tempRoot: stagingRoot,
    }),
  );
  return {
    sourcesFile,
    stagingRoot,
    requests,
    close: () =>
      new Promise((ok) => {
        server.close(ok);
        server.closeAllConnections();
      }),
  };
}
