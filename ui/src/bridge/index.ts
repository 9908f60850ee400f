// The only way the page reaches the program. The desktop shell injects `window.__HERALD__` before the page's
// scripts run; tests inject a double of the same shape.
import { isAppState, isFlag, isHuntOffer } from "./shapes";
import type { AppState, HuntOffer } from "./types";

export type { AppState, HuntOffer } from "./types";

interface HeraldHost {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: () => void): () => void;
}

declare global {
  interface Window {
    __HERALD__?: HeraldHost;
  }
}

function host(): HeraldHost {
  const h = window.__HERALD__;
  if (!h) throw new Error("the program's bridge is not available");
  return h;
}

function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return host().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

// Calls a command whose answer a view draws, and fails the call when the answer has another shape than the
// view expects: a view that drew it would break halfway and leave the window blank.
function invokeChecked<T>(cmd: string, isShape: (value: unknown) => value is T, args: Record<string, unknown> = {}) {
  return invoke<unknown>(cmd, args).then((answer) => {
    if (isShape(answer)) return answer;
    console.error(`${cmd} answered in an unexpected shape`, answer);
    throw new Error(`${cmd} answered in an unexpected shape`);
  });
}

export const herald = {
  getState: () => invokeChecked<AppState>("get_state", isAppState),
  chooseFolder: () => invokeChecked<AppState>("choose_folder", isAppState),
  setClipboard: (enabled: boolean) => invokeChecked<AppState>("set_clipboard", isAppState, { enabled }),
  setPaused: (paused: boolean) => invokeChecked<AppState>("set_paused", isAppState, { paused }),
  getAutostart: () => invokeChecked<boolean>("get_autostart", isFlag),
  setAutostart: (enabled: boolean) => invokeChecked<boolean>("set_autostart", isFlag, { enabled }),
  answerBackfill: (doImport: boolean) => invokeChecked<AppState>("answer_backfill", isAppState, { import: doImport }),
  getHunt: () => invokeChecked<HuntOffer>("get_hunt", isHuntOffer),
  saveHunt: (partyId: string, huntName: string | null, preferred: boolean) =>
    invoke<unknown>("save_hunt", { partyId, huntName, preferred }),
  saveProfit: (
    character: string,
    huntName: string | null,
    preyWildcards: number,
    boostZorvaCoins: number,
    preferred: boolean,
  ) => invoke<unknown>("save_profit", { character, huntName, preyWildcards, boostZorvaCoins, preferred }),
  dismissHunt: () => invoke<unknown>("dismiss_hunt"),
  openSite: (path: string) => invoke<unknown>("open_site", { path }),
  openFolder: () => invoke<unknown>("open_folder"),
  disconnect: () => invokeChecked<AppState>("disconnect", isAppState),
};

/** Subscribes to the program's "state-changed" signal; the returned function unsubscribes. */
export function onStateChanged(callback: () => void): () => void {
  try {
    return host().listen("state-changed", callback);
  } catch {
    return () => {};
  }
}

/** The error key a failed save carries, as the program sent it. */
export function errorKey(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return "";
}
