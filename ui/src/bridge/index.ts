// The only way the page reaches the program. The desktop shell injects `window.__HERALD__` before the page's
// scripts run; tests inject a double of the same shape.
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

export const herald = {
  getState: () => invoke<AppState>("get_state"),
  chooseFolder: () => invoke<AppState>("choose_folder"),
  setClipboard: (enabled: boolean) => invoke<AppState>("set_clipboard", { enabled }),
  setPaused: (paused: boolean) => invoke<AppState>("set_paused", { paused }),
  getAutostart: () => invoke<boolean>("get_autostart"),
  setAutostart: (enabled: boolean) => invoke<boolean>("set_autostart", { enabled }),
  answerBackfill: (doImport: boolean) => invoke<AppState>("answer_backfill", { import: doImport }),
  getHunt: () => invoke<HuntOffer>("get_hunt"),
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
  disconnect: () => invoke<AppState>("disconnect"),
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
