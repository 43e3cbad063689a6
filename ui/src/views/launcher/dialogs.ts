// What the dialogs show of the command that fills them: loading, its failure, or its answer.
import { failureText } from "../../failure";
import { memoryRange } from "./memory";
import type { MemorySettings } from "./types";

export interface Loaded<T> {
  value: T | null;
  /** The failure's text; a dialog shows it in its body. */
  error: string | null;
}

export const stillLoading: Loaded<never> = { value: null, error: null };

/** Runs a dialog's load once; a failure becomes its text instead of a rejection. */
export async function loadOnce<T>(load: () => Promise<T>): Promise<Loaded<T>> {
  try {
    return { value: await load(), error: null };
  } catch (failure) {
    return { value: null, error: failureText(failure) };
  }
}

/** The build-settings dialog's body: the slider needs the settings, and so does saving. */
export function buildSettingsView(loaded: Loaded<MemorySettings>) {
  const range = loaded.value ? memoryRange(loaded.value) : null;
  return {
    loading: range === null && loaded.error === null,
    error: loaded.error,
    range,
    canSave: range !== null,
  };
}
