// The shell's native dialogs: the folder picker and the message and confirm boxes.
import { nativeBridge } from "./native";

/** Lets the player choose one folder, starting at `defaultPath`; null when cancelled. */
export async function pickFolder(defaultPath?: string): Promise<string | null> {
  const answer = await nativeBridge().openDialog({
    directory: true,
    multiple: false,
    defaultPath: defaultPath || undefined,
  });
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer ?? null;
}

export async function message(text: string, title?: string): Promise<void> {
  await nativeBridge().message(text, { title });
}

export async function confirm(text: string, title?: string): Promise<boolean> {
  return await nativeBridge().confirm(text, { title });
}
