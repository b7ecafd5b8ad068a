// The translator page: one plain request per translation to the chosen model, Anthropic
// Messages when the model speaks it (with one retry through Chat Completions), else Chat
// Completions. The answer is put into the page as text.
import {
  APP_TITLE,
  appLocaleOf,
  byId,
  chatCompletionsUrl,
  DEFAULT_CONFIG,
  errorMessage,
  hasEndpoint,
  noModelReason,
  languageCode,
  messagesUrl,
  SITE,
  toolGlobals,
  wireTitleBar,
} from '../shared/toolRules';
import { faceLabel, LANGUAGES, languageOf, listLabel, translatorTexts } from './languages';
import { buildPrompt, chatAnswer, configFrom, initialTarget, messagesAnswer, resultText } from './rules';

export const COPIED_MS = 2000;

const config = configFrom({ ...DEFAULT_CONFIG }, toolGlobals().__MODEL_CONFIG__, window.location.hash);
const ui = languageCode(appLocaleOf(config, toolGlobals().__APP_LOCALE__), navigator.language);
const texts = translatorTexts(ui);

let source = 'auto';
let target = initialTarget(ui);
let busy = false;
let answerState: 'empty' | 'waiting' | 'shown' = 'empty';

const input = byId<HTMLTextAreaElement>('source-text');
const answer = byId('answer');
const status = byId('status');
const countEl = byId('count');
const button = byId<HTMLButtonElement>('translate');

function setAnswer(text: string, state: typeof answerState): void {
  answer.textContent = text;
  answerState = state;
  answer.className = `answer ${state}`;
}

function setStatus(text: string, failed = false): void {
  status.textContent = text;
  status.className = failed ? 'status failed' : 'status';
}

const updateCount = () => (countEl.textContent = `${Array.from(input.value).length} ${texts.chars}`);

async function post(url: string, headers: Record<string, string>, body: unknown): Promise<unknown> {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers, 'HTTP-Referer': SITE, 'X-Title': APP_TITLE },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`API ${res.status}: ${res.statusText}`);
  return res.json();
}

async function viaChat(prompt: string): Promise<string> {
  const reply = await post(
    chatCompletionsUrl(config),
    { Authorization: `Bearer ${config.apiKey}` },
    { model: config.model, messages: [{ role: 'user', content: prompt }], max_tokens: 4096, temperature: 0.3 },
  );
  return chatAnswer(reply);
}

async function ask(prompt: string): Promise<string> {
  if (config.protocol !== 'anthropic') return viaChat(prompt);
  try {
    const reply = await post(
      messagesUrl(config),
      { 'x-api-key': config.apiKey, 'anthropic-version': '2023-06-01' },
      { model: config.model, messages: [{ role: 'user', content: prompt }], max_tokens: 4096 },
    );
    return messagesAnswer(reply);
  } catch (e) {
    console.warn('[Translator] Anthropic failed, falling back to OpenAI:', e);
    // The fallback goes to the base URL alone.
    const reply = await post(
      chatCompletionsUrl({ baseUrl: config.baseUrl, anthropicUrl: '' }),
      { Authorization: `Bearer ${config.apiKey}` },
      { model: config.model, messages: [{ role: 'user', content: prompt }], max_tokens: 4096, temperature: 0.3 },
    );
    return chatAnswer(reply);
  }
}

async function translate(): Promise<void> {
  const text = input.value.trim();
  if (!text || busy) return;
  busy = true;
  button.disabled = true;
  button.textContent = texts.translating;
  setAnswer('', 'waiting');
  setStatus('');
  try {
    if (!hasEndpoint(config)) throw new Error(noModelReason(ui));
    const result = resultText(await ask(buildPrompt(source, target, text)));
    if (result) setAnswer(result, 'shown');
    else setAnswer('(empty response)', 'empty');
  } catch (e) {
    setAnswer('', 'empty');
    setStatus(`${texts.error}: ${errorMessage(e)}`, true);
  } finally {
    busy = false;
    button.disabled = false;
    button.textContent = texts.translate;
  }
}

// ---- language selectors ----

interface Selector {
  root: HTMLElement;
  list: HTMLElement;
  render(): void;
}
const selectors: Selector[] = [];

function closeAll(): void {
  selectors.forEach((s) => (s.list.hidden = true));
}

function makeSelector(rootId: string, withAuto: boolean, get: () => string, set: (code: string) => void): Selector {
  const root = byId(rootId);
  const face = document.createElement('button');
  face.type = 'button';
  face.className = 'select-face';
  const list = document.createElement('div');
  list.className = 'select-list';
  list.setAttribute('role', 'listbox');
  list.hidden = true;
  root.replaceChildren(face, list);
  const render = () => {
    const chosen = languageOf(get());
    face.textContent = chosen ? faceLabel(chosen, ui) : get();
    list.replaceChildren(
      ...LANGUAGES.filter((l) => withAuto || l.code !== 'auto').map((l) => {
        const item = document.createElement('button');
        item.type = 'button';
        item.className = l.code === get() ? 'select-item chosen' : 'select-item';
        item.setAttribute('role', 'option');
        item.dataset.code = l.code;
        item.textContent = listLabel(l, ui);
        item.addEventListener('click', (e) => {
          e.stopPropagation();
          set(l.code);
          closeAll();
          renderAll();
        });
        return item;
      }),
    );
  };
  face.addEventListener('click', (e) => {
    e.stopPropagation();
    const wasClosed = list.hidden;
    closeAll();
    if (wasClosed) {
      render();
      list.hidden = false;
      list.querySelector('.chosen')?.scrollIntoView({ block: 'nearest' });
    }
  });
  const s = { root, list, render };
  selectors.push(s);
  return s;
}

const renderAll = () => selectors.forEach((s) => s.render());

makeSelector('source-select', true, () => source, (c) => (source = c));
makeSelector('target-select', false, () => target, (c) => (target = c));
document.addEventListener('click', closeAll);

byId('swap').addEventListener('click', () => {
  if (source === 'auto') return;
  [source, target] = [target, source];
  if (answerState === 'shown') {
    const shown = answer.textContent ?? '';
    setAnswer(input.value, 'shown');
    input.value = shown;
    updateCount();
  }
  renderAll();
});

byId('clear').addEventListener('click', () => {
  input.value = '';
  setAnswer('', 'empty');
  countEl.textContent = `0 ${texts.chars}`;
  setStatus('');
});

byId('copy').addEventListener('click', () => {
  const text = answer.textContent ?? '';
  if (!text) return;
  void navigator.clipboard
    ?.writeText(text)
    .then(() => {
      setStatus(texts.copied);
      window.setTimeout(() => status.textContent === texts.copied && setStatus(''), COPIED_MS);
    })
    .catch(() => undefined);
});

input.addEventListener('input', updateCount);
input.addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
    e.preventDefault();
    void translate();
  }
});
button.addEventListener('click', () => void translate());

wireTitleBar(document.getElementById('minimize'), document.getElementById('close'));
byId('source-label').textContent = texts.source;
byId('answer-label').textContent = texts.translation;
button.textContent = texts.translate;
input.placeholder = texts.placeholder;
byId('badge').textContent = config.name || config.model || '-';
setAnswer('', 'empty');
renderAll();
