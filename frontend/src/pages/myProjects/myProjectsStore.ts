import { create } from 'zustand';
import { seedBuiltinToUserDir } from '../../bridge/commands';
import type { ToolInfo } from '../../bridge/types';
import { BUILTIN_TOOL_IDS, makeProjectId, parseHiddenBuiltins, parseStoredProjects, type UserProject } from './projectRules';

export const PROJECTS_KEY = 'vantreel_my_projects';
export const HIDDEN_KEY = 'vantreel_my_projects_hidden_builtins';
const OLD_SEEDED_KEY = 'vantreel_my_projects_seeded';

const read = (key: string) => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};
const store = (key: string, value: unknown) => {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    /* kept for this run only */
  }
};

type ProjectFields = Pick<UserProject, 'name' | 'iconPath' | 'launcherPath' | 'modelsJsonPath'>;

interface MyProjectsState {
  projects: UserProject[];
  builtinDirs: Record<string, string>;
  hiddenBuiltins: string[];
  selectedUserProjectId: string | null;
  userProjectModelChoice: Record<string, string>;
  userProjectLaunchAfterApply: boolean;
  userProjectAgreedConfigPolicy: boolean;
  lastAppliedModelInternalId: Record<string, string>;
  init: () => void;
  ensureBuiltinDirs: (tools: readonly ToolInfo[]) => Promise<void>;
  addProject: (fields: ProjectFields) => UserProject;
  updateProject: (id: string, fields: Partial<ProjectFields>) => void;
  deleteProject: (id: string) => void;
  hideBuiltin: (toolId: string) => void;
  setSelectedUserProjectId: (id: string | null) => void;
  setUserProjectLaunchAfterApply: (v: boolean) => void;
  setUserProjectAgreedConfigPolicy: (v: boolean) => void;
  setUserProjectModelChoice: (projectId: string, internalId: string) => void;
  setLastAppliedModel: (projectId: string, internalId: string) => void;
}

// Tool ids whose reference copy is being made, so two scans never seed one twice at once.
const seeding = new Set<string>();

export const useMyProjectsStore = create<MyProjectsState>((set, get) => ({
  projects: [],
  builtinDirs: {},
  hiddenBuiltins: [],
  selectedUserProjectId: null,
  userProjectModelChoice: {},
  userProjectLaunchAfterApply: true,
  userProjectAgreedConfigPolicy: true,
  lastAppliedModelInternalId: {},
  init() {
    const { projects, dropped } = parseStoredProjects(read(PROJECTS_KEY));
    if (dropped) store(PROJECTS_KEY, projects);
    try {
      localStorage.removeItem(OLD_SEEDED_KEY);
    } catch {
      /* nothing to clean */
    }
    set({ projects, hiddenBuiltins: parseHiddenBuiltins(read(HIDDEN_KEY)) });
  },
  async ensureBuiltinDirs(tools) {
    const added: Record<string, string> = {};
    for (const id of BUILTIN_TOOL_IDS) {
      if (get().builtinDirs[id] || seeding.has(id) || !tools.some((x) => x.id === id)) continue;
      seeding.add(id);
      try {
        added[id] = await seedBuiltinToUserDir(id);
      } catch (e) {
        console.warn(`[MyProjects] Failed to ensure built-in dir for ${id}:`, e);
      } finally {
        seeding.delete(id);
      }
    }
    if (Object.keys(added).length > 0) set({ builtinDirs: { ...get().builtinDirs, ...added } });
  },
  addProject(fields) {
    const project: UserProject = { id: makeProjectId(fields.name), ...fields, createdAt: Date.now() };
    const projects = [...get().projects, project];
    store(PROJECTS_KEY, projects);
    set({ projects });
    return project;
  },
  updateProject(id, fields) {
    const projects = get().projects.map((p) => (p.id === id ? { ...p, ...fields, id: p.id, createdAt: p.createdAt } : p));
    store(PROJECTS_KEY, projects);
    set({ projects });
  },
  deleteProject(id) {
    const projects = get().projects.filter((p) => p.id !== id);
    store(PROJECTS_KEY, projects);
    set({ projects });
  },
  hideBuiltin(toolId) {
    if (get().hiddenBuiltins.includes(toolId)) return;
    const hiddenBuiltins = [...get().hiddenBuiltins, toolId];
    store(HIDDEN_KEY, hiddenBuiltins);
    set({ hiddenBuiltins });
  },
  setSelectedUserProjectId: (selectedUserProjectId) => set({ selectedUserProjectId }),
  setUserProjectLaunchAfterApply: (userProjectLaunchAfterApply) => set({ userProjectLaunchAfterApply }),
  setUserProjectAgreedConfigPolicy: (userProjectAgreedConfigPolicy) => set({ userProjectAgreedConfigPolicy }),
  setUserProjectModelChoice: (projectId, internalId) => set({ userProjectModelChoice: { ...get().userProjectModelChoice, [projectId]: internalId } }),
  setLastAppliedModel: (projectId, internalId) => set({ lastAppliedModelInternalId: { ...get().lastAppliedModelInternalId, [projectId]: internalId } }),
}));
