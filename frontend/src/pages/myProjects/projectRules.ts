// User projects: their ids, stored lists, paths and icons, and the two built-in entries.
import { convertFileSrc } from '../../bridge/shell';
import type { ToolInfo } from '../../bridge/types';
import { toolDisplayName } from '../apps/appRules';

export interface UserProject {
  id: string;
  name: string;
  iconPath: string;
  launcherPath: string;
  modelsJsonPath: string;
  createdAt: number;
  linkedToolId?: string;
}

export const BUILTIN_TOOL_IDS = ['reversi', 'translator'] as const;
export const BUILTIN_PREFIX = 'builtin-';

export function makeProjectId(name: string, random: () => number = Math.random): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 32);
  let suffix = '';
  while (suffix.length < 6) suffix += random().toString(36).slice(2);
  suffix = suffix.slice(0, 6);
  return slug ? `${slug}-${suffix}` : `project-${suffix}`;
}

export function joinPath(folder: string, name: string): string {
  if (!folder) return '';
  const sep = folder.includes('\\') ? '\\' : '/';
  const base = folder.endsWith('\\') || folder.endsWith('/') ? folder.slice(0, -1) : folder;
  return `${base}${sep}${name}`;
}

const ICON_EXTENSIONS = new Set(['ico', 'svg', 'png']);

// An icon address: relative paths, web and data addresses as they are; a local path through the
// shell's file address, and only for icon files.
export function iconSource(path: string): string | null {
  if (!path) return null;
  if (/^(\.\.?\/|https?:|data:)/i.test(path)) return path;
  const ext = path.split(/[\\/]/).pop()?.split('.').slice(1).pop()?.toLowerCase() ?? '';
  return ICON_EXTENSIONS.has(ext) ? convertFileSrc(path) : null;
}

// An absolute local path: a drive letter with a separator, a network path, or a POSIX root.
export const isAbsoluteLocalPath = (p: string) => /^[a-zA-Z]:[\\/]/.test(p) || p.startsWith('\\\\') || p.startsWith('/');

const isText = (v: unknown): v is string => typeof v === 'string';

// The stored list: objects with text id, name, launcher and models path; built-in entries stored
// by older versions are dropped (`dropped` tells the caller to store the list again).
export function parseStoredProjects(raw: string | null): { projects: UserProject[]; dropped: boolean } {
  let value: unknown;
  try {
    value = raw === null ? [] : JSON.parse(raw);
  } catch {
    return { projects: [], dropped: false };
  }
  if (!Array.isArray(value)) return { projects: [], dropped: false };
  const wellFormed = value.filter(
    (v): v is UserProject => Boolean(v) && typeof v === 'object' && !Array.isArray(v) && isText(v.id) && isText(v.name) && isText(v.launcherPath) && isText(v.modelsJsonPath),
  );
  const projects = wellFormed.filter((p) => p.linkedToolId === undefined);
  return { projects, dropped: projects.length < wellFormed.length };
}

export function parseHiddenBuiltins(raw: string | null): string[] {
  try {
    const v: unknown = raw === null ? [] : JSON.parse(raw);
    return Array.isArray(v) ? v.filter((x): x is string => (BUILTIN_TOOL_IDS as readonly string[]).includes(x as string)) : [];
  } catch {
    return [];
  }
}

export function builtinEntries(hidden: readonly string[], dirs: Readonly<Record<string, string>>, tools: readonly ToolInfo[], locale: string): UserProject[] {
  return BUILTIN_TOOL_IDS.flatMap((id) => {
    const tool = tools.find((x) => x.id === id);
    const dir = dirs[id];
    if (hidden.includes(id) || !dir || !tool) return [];
    return [
      {
        id: `${BUILTIN_PREFIX}${id}`,
        name: toolDisplayName(tool, locale),
        iconPath: joinPath(dir, `${id}.svg`),
        launcherPath: joinPath(dir, 'game.html'),
        modelsJsonPath: joinPath(dir, 'models.json'),
        createdAt: 0,
        linkedToolId: id,
      },
    ];
  });
}
