import { describe, expect, it } from 'vitest';
import type { ToolInfo } from '../../bridge/types';
import { builtinEntries, iconSource, isAbsoluteLocalPath, joinPath, makeProjectId, parseHiddenBuiltins, parseStoredProjects } from './projectRules';

describe('makeProjectId', () => {
  const fixed = () => 0.123456789; // base 36: 0.4fzzzxjylrx...
  it.each([
    ['My Game!', /^my-game-[a-z0-9]{6}$/],
    ['!!!', /^project-[a-z0-9]{6}$/],
    ['', /^project-[a-z0-9]{6}$/],
    ['  Über Tool 2  ', /^ber-tool-2-[a-z0-9]{6}$/],
    ['abcdefghijklmnopqrstuvwxyzabcde fghijklmn', /^abcdefghijklmnopqrstuvwxyzabcde--[a-z0-9]{6}$/],
  ])('makeProjectId(%j)', (name, shape) => expect(makeProjectId(name, fixed)).toMatch(shape));

  it('keeps 32 slug characters of a long name', () => {
    const id = makeProjectId('a'.repeat(40));
    expect(id.slice(0, -7)).toBe('a'.repeat(32));
    expect(makeProjectId('x', () => 0.5)).not.toBe(makeProjectId('x', () => 0.25));
  });
});

describe('paths and icons', () => {
  it.each([
    ['', 'models.json', ''],
    ['/home/u/game', 'models.json', '/home/u/game/models.json'],
    ['/home/u/game/', 'models.json', '/home/u/game/models.json'],
    ['C:\\Users\\u\\game', 'game.html', 'C:\\Users\\u\\game\\game.html'],
    ['C:\\Users\\u\\game\\', 'game.html', 'C:\\Users\\u\\game\\game.html'],
  ])('joinPath(%j, %j) is %j', (dir, name, path) => expect(joinPath(dir, name)).toBe(path));

  it.each([
    ['', null],
    ['./icons/a.svg', './icons/a.svg'],
    ['../a.png', '../a.png'],
    ['https://x.example/i.png', 'https://x.example/i.png'],
    ['data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ['/home/u/app/icon.PNG', 'asset://localhost/%2Fhome%2Fu%2Fapp%2Ficon.PNG'],
    ['C:\\apps\\x.ico', 'asset://localhost/C%3A%5Capps%5Cx.ico'],
    ['/home/u/app/launcher.sh', null],
    ['/home/u/.ssh/id_rsa', null],
    ['/home/u/app/icon', null],
  ])('iconSource(%j) is %j', (path, src) => expect(iconSource(path)).toBe(src));

  it.each([
    ['C:\\x', true],
    ['d:/x', true],
    ['\\\\server\\share', true],
    ['/home/u', true],
    ['./x', false],
    ['../x', false],
    ['https://x', false],
    ['data:x', false],
    ['x/y', false],
  ])('isAbsoluteLocalPath(%j) is %s', (p, yes) => expect(isAbsoluteLocalPath(p)).toBe(yes));
});

describe('stored lists', () => {
  it('keeps well-formed user projects and drops stored built-in entries', () => {
    const stored = JSON.stringify([
      { id: 'a', name: 'A', iconPath: '', launcherPath: '/a', modelsJsonPath: '/a/models.json', createdAt: 1 },
      { id: 'b', name: 'B', launcherPath: '/b' },
      { id: 'builtin-reversi', name: 'Reversi', launcherPath: '/r', modelsJsonPath: '/r/m.json', linkedToolId: 'reversi' },
      'junk',
      null,
    ]);
    const { projects, dropped } = parseStoredProjects(stored);
    expect(projects.map((p) => p.id)).toEqual(['a']);
    expect(dropped).toBe(true);
    expect(parseStoredProjects(JSON.stringify([{ id: 'b', name: 'B', launcherPath: '/b' }])).dropped).toBe(false);
    for (const raw of [null, '{', '{"id":"a"}', '7']) expect(parseStoredProjects(raw)).toEqual({ projects: [], dropped: false });
    expect(parseHiddenBuiltins('["reversi", "codex", 5, "translator"]')).toEqual(['reversi', 'translator']);
    expect(parseHiddenBuiltins('nope')).toEqual([]);
  });

  it('shows a built-in entry only when it is detected, seeded and not hidden', () => {
    const tools = [{ id: 'reversi', name: 'Reversi', category: 'Game', installed: true, names: { 'zh-Hans': '黑白棋' } }] as ToolInfo[];
    const dirs = { reversi: '/h/.vantreel/reversi', translator: '/h/.vantreel/translator' };
    expect(builtinEntries([], dirs, tools, 'zh-Hans')).toEqual([
      {
        id: 'builtin-reversi',
        name: '黑白棋',
        iconPath: '/h/.vantreel/reversi/reversi.svg',
        launcherPath: '/h/.vantreel/reversi/game.html',
        modelsJsonPath: '/h/.vantreel/reversi/models.json',
        createdAt: 0,
        linkedToolId: 'reversi',
      },
    ]);
    expect(builtinEntries(['reversi'], dirs, tools, 'en')).toEqual([]);
    expect(builtinEntries([], {}, tools, 'en')).toEqual([]);
  });
});
