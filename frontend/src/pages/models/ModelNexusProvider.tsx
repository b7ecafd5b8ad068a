import { createContext, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { getModels, isKeyDestroyed, pingModel } from '../../bridge/commands';
import type { ModelConfig } from '../../bridge/types';
import { useProvided } from '../../ui/context';
import { emptyForm, isEnveloped, pingOutcome, type ModelForm, type PingOutcome } from './modelRules';

export interface ModelNexusValue {
  userModels: ModelConfig[];
  setUserModels: React.Dispatch<React.SetStateAction<ModelConfig[]>>;
  isLoadingModels: boolean;
  selectedModel: string | null;
  setSelectedModel: (id: string | null) => void;
  modelLatencies: Record<string, PingOutcome>;
  pingingModelIds: ReadonlySet<string>;
  isTesting: boolean;
  // Answers false when there was no model to test.
  pingAllModels: () => Promise<boolean>;
  showAddModelModal: boolean;
  setShowAddModelModal: (v: boolean) => void;
  modelModalAnimatingOut: boolean;
  closeModal: () => void;
  editingModelId: string | null;
  setEditingModelId: (id: string | null) => void;
  newModelForm: ModelForm;
  setNewModelForm: React.Dispatch<React.SetStateAction<ModelForm>>;
  keyDestroyed: boolean;
  setKeyDestroyed: (v: boolean) => void;
  beginEdit: (model: ModelConfig) => Promise<void>;
  beginAdd: () => void;
}

const Context = createContext<ModelNexusValue | null>(null);
export const useModelNexus = () => useProvided(Context, 'useModelNexus must be used within a ModelNexusProvider');

export const MODAL_FADE_MS = 200;

export function ModelNexusProvider({ children }: { children: ReactNode }) {
  const [userModels, setUserModels] = useState<ModelConfig[]>([]);
  const [isLoadingModels, setLoading] = useState(true);
  const [selectedModel, setSelectedModel] = useState<string | null>(null);
  const [modelLatencies, setLatencies] = useState<Record<string, PingOutcome>>({});
  const [pingingModelIds, setPinging] = useState<ReadonlySet<string>>(new Set());
  const [isTesting, setTesting] = useState(false);
  const [showAddModelModal, setShowAddModelModal] = useState(false);
  const [modelModalAnimatingOut, setAnimatingOut] = useState(false);
  const [editingModelId, setEditingModelId] = useState<string | null>(null);
  const [newModelForm, setNewModelForm] = useState<ModelForm>(emptyForm);
  const [keyDestroyed, setKeyDestroyed] = useState(false);
  const testing = useRef(false);
  // Which opening of the dialog a late is_key_destroyed answer belongs to.
  const opening = useRef(0);
  const modelsRef = useRef(userModels);
  useLayoutEffect(() => {
    modelsRef.current = userModels;
  });

  useEffect(() => {
    getModels()
      .then(setUserModels)
      .catch((e: unknown) => console.error('Load models failed:', e))
      .finally(() => setLoading(false));
  }, []);

  const pingAllModels = useCallback(async () => {
    if (testing.current) return true;
    const ids = modelsRef.current.map((m) => m.internalId);
    if (ids.length === 0) return false;
    testing.current = true;
    setTesting(true);
    setPinging(new Set(ids));
    try {
      for (const id of ids) {
        let outcome: PingOutcome;
        try {
          outcome = pingOutcome(await pingModel(id));
        } catch (e) {
          outcome = pingOutcome(null, e instanceof Error ? e.message : typeof e === 'string' ? e : undefined);
        }
        setPinging((old) => {
          const next = new Set(old);
          next.delete(id);
          return next;
        });
        setLatencies((old) => ({ ...old, [id]: outcome }));
      }
    } finally {
      setPinging(new Set());
      setTesting(false);
      testing.current = false;
    }
    return true;
  }, []);

  const closeModal = useCallback(() => {
    opening.current += 1;
    setAnimatingOut(true);
    window.setTimeout(() => {
      setAnimatingOut(false);
      setShowAddModelModal(false);
      setEditingModelId(null);
    }, MODAL_FADE_MS);
  }, []);

  const openModal = useCallback(() => {
    opening.current += 1;
    setAnimatingOut(false);
    setShowAddModelModal(true);
    return opening.current;
  }, []);

  const beginEdit = useCallback(
    async (card: ModelConfig) => {
      let record = card;
      try {
        const fresh = await getModels();
        const found = fresh.find((m) => m.internalId === card.internalId);
        if (found) {
          setUserModels(fresh);
          record = found;
        }
      } catch {
        record = card;
      }
      setEditingModelId(record.internalId);
      setKeyDestroyed(false);
      setNewModelForm({
        name: record.name,
        baseUrl: record.baseUrl,
        anthropicUrl: record.anthropicUrl ?? '',
        apiKey: record.apiKey,
        modelId: record.modelId ?? '',
      });
      const mine = openModal();
      if (isEnveloped(record.apiKey)) {
        isKeyDestroyed(record.internalId)
          .then((gone) => mine === opening.current && setKeyDestroyed(gone))
          .catch(() => undefined);
      }
    },
    [openModal],
  );

  const beginAdd = useCallback(() => {
    setNewModelForm(emptyForm());
    setEditingModelId(null);
    setKeyDestroyed(false);
    openModal();
  }, [openModal]);

  const showDialog = useCallback(
    (v: boolean) => {
      if (v) openModal();
      else closeModal();
    },
    [openModal, closeModal],
  );

  const value = useMemo<ModelNexusValue>(
    () => ({
      userModels,
      setUserModels,
      isLoadingModels,
      selectedModel,
      setSelectedModel,
      modelLatencies,
      pingingModelIds,
      isTesting,
      pingAllModels,
      showAddModelModal,
      setShowAddModelModal: showDialog,
      modelModalAnimatingOut,
      closeModal,
      editingModelId,
      setEditingModelId,
      newModelForm,
      setNewModelForm,
      keyDestroyed,
      setKeyDestroyed,
      beginEdit,
      beginAdd,
    }),
    [userModels, isLoadingModels, selectedModel, modelLatencies, pingingModelIds, isTesting, pingAllModels, showAddModelModal, showDialog, modelModalAnimatingOut, closeModal, editingModelId, newModelForm, keyDestroyed, beginEdit, beginAdd],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
