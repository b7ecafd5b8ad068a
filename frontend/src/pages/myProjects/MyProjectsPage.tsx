import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { applyUserProjectModel, launchUserProject, openFolder } from '../../bridge/commands';
import { openFileDialog, type FileDialogFilter } from '../../bridge/shell';
import type { ToolInfo } from '../../bridge/types';
import { useLocale } from '../../i18n/LocaleProvider';
import { useToolScanStore } from '../../stores/toolScan';
import { useConfirm } from '../../ui/Confirm';
import { Glyph } from '../../ui/Glyph';
import { useToast } from '../../ui/Toast';
import { useAppManager } from '../apps/AppManagerProvider';
import { ToolCard, ToolModelList } from '../apps/AppManagerPage';
import { BUILTIN_PREFIX, builtinEntries, iconSource, isAbsoluteLocalPath, type UserProject } from './projectRules';
import { useMyProjectsStore } from './myProjectsStore';
import './myProjects.css';

export const BUSY_AFTER_MS = 800;

const failureText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');

// The built-in entries as the page shows them now.
function useBuiltinEntries(): UserProject[] {
  const { locale } = useLocale();
  const detectedTools = useToolScanStore((s) => s.detectedTools);
  const hidden = useMyProjectsStore((s) => s.hiddenBuiltins);
  const dirs = useMyProjectsStore((s) => s.builtinDirs);
  return builtinEntries(hidden, dirs, detectedTools, locale);
}

const projectTool = (p: Pick<UserProject, 'id' | 'name'>): ToolInfo => ({ id: p.id, name: p.name, category: 'Utility', installed: true, apiProtocol: ['openai'] });

// A local icon becomes an "asset:" address, which this shell does not serve (the page policy
// refuses it too): such an icon stays hidden rather than failing to load.
function ProjectIcon({ path }: { path: string }) {
  const src = iconSource(path);
  const [failed, setFailed] = useState<string | null>(null);
  if (!src || src.startsWith('asset:') || failed === src) return null;
  return <img src={src} alt="" className="project-icon" onError={() => setFailed(src)} />;
}

function ProjectCard({ entry, onEdit }: { entry: UserProject; onEdit: (entry: UserProject) => void }) {
  const { t } = useLocale();
  const confirm = useConfirm();
  const { selectedTool, setSelectedTool, userModels } = useAppManager();
  const detectedTools = useToolScanStore((s) => s.detectedTools);
  const s = useMyProjectsStore();
  const builtin = entry.linkedToolId;
  const tool = builtin ? detectedTools.find((x) => x.id === builtin) : undefined;
  const applied = userModels.find((m) => m.internalId === s.lastAppliedModelInternalId[entry.id]);
  const models = builtin ? tool?.activeModel : applied ? applied.modelId || applied.name : undefined;
  const selected = builtin ? selectedTool === builtin : s.selectedUserProjectId === entry.id;
  const select = () => {
    if (builtin) {
      s.setSelectedUserProjectId(null);
      setSelectedTool(builtin);
    } else {
      setSelectedTool(null);
      s.setSelectedUserProjectId(entry.id);
    }
  };
  const remove = async () => {
    const yes = await confirm({ title: t('myProjects.deleteTitle'), message: t('myProjects.deleteConfirm'), confirmText: t('btn.delete'), cancelText: t('btn.cancel'), type: 'danger' });
    if (!yes) return;
    if (builtin) s.hideBuiltin(builtin);
    else s.deleteProject(entry.id);
  };
  const actions = (
    <div className="model-card-actions project-actions" onClick={(e) => e.stopPropagation()}>
      <button type="button" className="link-btn danger" onClick={() => void remove()}>
        [{t('btn.delete')}]
      </button>
      <button type="button" className="link-btn" onClick={() => onEdit(entry)}>
        [{t('btn.edit')}]
      </button>
    </div>
  );
  const base = tool ?? projectTool(entry);
  return (
    <ToolCard
      tool={{ ...base, installed: true }}
      over={{
        name: entry.name,
        selected,
        onSelect: select,
        actions,
        icon: builtin ? undefined : <ProjectIcon path={entry.iconPath} />,
        lines: [
          ['tool.models', models],
          ['tool.app', entry.launcherPath],
          ['tool.config', entry.modelsJsonPath],
        ],
      }}
    />
  );
}

export function ProjectGrid() {
  const { t } = useLocale();
  const init = useMyProjectsStore((s) => s.init);
  const ensureBuiltinDirs = useMyProjectsStore((s) => s.ensureBuiltinDirs);
  const projects = useMyProjectsStore((s) => s.projects);
  const detectedTools = useToolScanStore((s) => s.detectedTools);
  const builtins = useBuiltinEntries();
  const [editing, setEditing] = useState<UserProject | 'new' | null>(null);

  useEffect(init, [init]);
  useEffect(() => {
    if (detectedTools.length > 0) void ensureBuiltinDirs(detectedTools);
  }, [detectedTools, ensureBuiltinDirs]);

  return (
    <>
      <div className="tool-grid project-grid" data-testid="project-grid">
        {[...builtins, ...projects].map((p) => (
          <ProjectCard key={p.id} entry={p} onEdit={setEditing} />
        ))}
        <button type="button" className="tool-card add-tile" data-testid="add-project" onClick={() => setEditing('new')}>
          <span className="plus">+</span>
          <span className="add-title">{t('myProjects.empty.title')}</span>
          <span className="muted">{t('myProjects.empty.hint')}</span>
        </button>
      </div>
      {editing && <ProjectDialog entry={editing === 'new' ? null : editing} onClose={() => setEditing(null)} />}
    </>
  );
}

type PathField = 'iconPath' | 'launcherPath' | 'modelsJsonPath';
const PATH_FIELDS: readonly { field: PathField; label: string; placeholder: string; filters?: FileDialogFilter[] }[] = [
  { field: 'iconPath', label: 'myProjects.field.icon', placeholder: 'e.g: ~/YourProject/xxx.ico/svg/png', filters: [{ name: 'Icon', extensions: ['ico', 'svg', 'png'] }] },
  { field: 'launcherPath', label: 'myProjects.field.launcher', placeholder: 'e.g: ~/YourProject/xxx.exe / xxx.app / xxx' },
  { field: 'modelsJsonPath', label: 'myProjects.field.models', placeholder: 'e.g: ~/YourProject/models.json', filters: [{ name: 'models.json', extensions: ['json'] }] },
];

function ProjectDialog({ entry, onClose }: { entry: UserProject | null; onClose: () => void }) {
  const { t } = useLocale();
  const addProject = useMyProjectsStore((s) => s.addProject);
  const updateProject = useMyProjectsStore((s) => s.updateProject);
  const builtinDirs = useMyProjectsStore((s) => s.builtinDirs);
  const builtin = entry?.linkedToolId;
  const [name, setName] = useState(entry?.name ?? '');
  const [paths, setPaths] = useState<Record<PathField, string>>({
    iconPath: entry?.iconPath ?? '',
    launcherPath: entry?.launcherPath ?? '',
    modelsJsonPath: entry?.modelsJsonPath ?? '',
  });
  const closeRef = useRef(onClose);
  useLayoutEffect(() => {
    closeRef.current = onClose;
  });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && closeRef.current();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const pick = async (field: PathField, filters?: FileDialogFilter[]) => {
    if (builtin) {
      const dir = builtinDirs[builtin];
      if (dir) await openFolder(dir).catch((e) => console.warn('[MyProjects] open folder failed:', e));
      return;
    }
    try {
      const current = paths[field];
      const chosen = await openFileDialog({ multiple: false, filters, defaultPath: isAbsoluteLocalPath(current) ? current : undefined });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) setPaths((old) => ({ ...old, [field]: path }));
    } catch (e) {
      console.warn('[MyProjects] file picker failed:', e);
    }
  };
  const save = () => {
    const fields = { name: name.trim(), ...paths };
    if (entry) updateProject(entry.id, fields);
    else addProject(fields);
    onClose();
  };

  return (
    <div className="overlay blur" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div role="dialog" aria-modal="true" aria-label={t('myProjects.dialog.title')} className="model-dialog project-dialog" data-testid="project-dialog">
        <header className="model-dialog-head">
          <h2>{`>_ ${t('myProjects.dialog.title')}`}</h2>
          <button type="button" className="link-btn" aria-label={t('btn.close')} onClick={onClose}>
            ×
          </button>
        </header>
        <label className="field">
          {t('myProjects.field.name')}
          <input value={name} readOnly={Boolean(builtin)} placeholder={t('myProjects.placeholder.name')} onChange={(e) => setName(e.target.value)} />
        </label>
        {PATH_FIELDS.map((f) => (
          <div key={f.field} className="field">
            <span>{t(f.label)}</span>
            <button type="button" className={`path-btn ${paths[f.field] ? '' : 'empty'}`} data-field={f.field} onClick={() => void pick(f.field, f.filters)}>
              {paths[f.field] || f.placeholder}
            </button>
          </div>
        ))}
        <footer className="confirm-buttons">
          {builtin ? (
            <button type="button" className="btn" onClick={onClose}>
              {t('btn.close')}
            </button>
          ) : (
            <>
              <button type="button" className="btn" onClick={onClose}>
                {t('btn.cancel')}
              </button>
              <button type="button" className="btn btn-confirm" onClick={save}>
                {t('btn.save')}
              </button>
            </>
          )}
        </footer>
      </div>
    </div>
  );
}

export function ProjectModelPanel() {
  const { t } = useLocale();
  const selectedId = useMyProjectsStore((s) => s.selectedUserProjectId);
  const project = useMyProjectsStore((s) => s.projects.find((p) => p.id === selectedId));
  const chosen = useMyProjectsStore((s) => (project ? s.userProjectModelChoice[project.id] : undefined));
  const setChoice = useMyProjectsStore((s) => s.setUserProjectModelChoice);
  return (
    <div className="tool-model-panel">
      <header className="panel-head">
        <span className="kicker">{t('agent.modelsTab')}</span>
        {project && <span>{project.name}</span>}
      </header>
      {project ? (
        <ToolModelList tool={projectTool(project)} choice={{ chosen: chosen ?? null, choose: (id) => setChoice(project.id, id) }} />
      ) : (
        <div className="muted center">
          <Glyph name="box" size={28} />
          <p>{t('agent.selectTool')}</p>
        </div>
      )}
    </div>
  );
}

export function ProjectLaunchBar() {
  const { t } = useLocale();
  const { showToast } = useToast();
  const { userModels } = useAppManager();
  const s = useMyProjectsStore();
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const id = s.selectedUserProjectId;
  const project = id && !id.startsWith(BUILTIN_PREFIX) ? s.projects.find((p) => p.id === id) : undefined;
  const choice = project ? s.userProjectModelChoice[project.id] : undefined;
  const willApply = s.userProjectAgreedConfigPolicy && Boolean(choice);
  const willLaunch = s.userProjectLaunchAfterApply;
  const disabled = !project || !choice || (!willApply && !willLaunch) || busy;

  // A failed apply is shown and stops the click: the project would start on its old model.
  const run = async () => {
    if (!project || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      if (willApply && choice) {
        const model = userModels.find((m) => m.internalId === choice);
        if (model && project.modelsJsonPath) {
          try {
            await applyUserProjectModel(project.modelsJsonPath, { model: model.modelId ?? '', baseUrl: model.baseUrl, apiKey: model.apiKey, anthropicUrl: model.anthropicUrl ?? '' });
            s.setLastAppliedModel(project.id, choice);
          } catch (e) {
            console.warn('[MyProjects] apply model failed:', e);
            showToast('error', failureText(e) || t('agent.applyFailed'));
            return;
          }
        }
      }
      if (willLaunch && project.launcherPath) {
        try {
          await launchUserProject(project.launcherPath);
        } catch (e) {
          console.warn('[MyProjects] launch failed:', e);
          showToast('error', failureText(e) || t('agent.launchFailed'));
        }
      }
    } finally {
      window.setTimeout(() => {
        busyRef.current = false;
        setBusy(false);
      }, BUSY_AFTER_MS);
    }
  };

  return (
    <div className="launch-bar">
      <span className="accent hint">{t('hint.myProjects')}</span>
      <button type="button" className="btn btn-confirm launch-btn" disabled={disabled} aria-busy={busy} onClick={() => void run()}>
        {t(willLaunch ? 'btn.launchApp' : 'btn.modifyOnly')}
      </button>
      <label className="check">
        <input type="checkbox" checked={s.userProjectLaunchAfterApply} onChange={(e) => s.setUserProjectLaunchAfterApply(e.target.checked)} />
        {t('agent.applyAndLaunch')}
      </label>
      <label className="check">
        <input type="checkbox" checked={s.userProjectAgreedConfigPolicy} onChange={(e) => s.setUserProjectAgreedConfigPolicy(e.target.checked)} />
        {t('agent.appliedVia')}
      </label>
    </div>
  );
}

// The right column and the bottom bar follow the selection: a user project has its own, anything
// else is the App Manager's, acting on the selected tool.
export function useUserProjectSelected(): boolean {
  const id = useMyProjectsStore((s) => s.selectedUserProjectId);
  return id !== null && !id.startsWith(BUILTIN_PREFIX);
}
