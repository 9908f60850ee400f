import type { AppState, HuntOffer, RecentEntry } from "../../src/bridge/types";

export function readyState(change: Partial<AppState> = {}): AppState {
  return {
    phase: "ready",
    pairingCode: null,
    pairingExpiresAt: null,
    account: {
      characters: [
        { name: "Aelin Vantor", world: "Lunara", vocation: "Elder Druid", level: 312 },
        { name: "Brisa Dourada", world: "Lunara", vocation: null, level: 88 },
      ],
      parties: [
        { id: "p-1", name: "Os Destemidos", memberCount: 4 },
        { id: "p-2", name: "Dupla", memberCount: 1 },
      ],
    },
    folder: "/home/aelin/.local/share/Zorva/packages/Zorva/screenshots",
    folderExists: true,
    watching: true,
    paused: false,
    clipboardEnabled: true,
    queueLen: 0,
    lastScreenshotAt: null,
    recent: [],
    ocrEngines: ["neural", "tesseract"],
    backfill: null,
    backfillProgress: null,
    unverified: [],
    hint: null,
    version: "0.2.1",
    serverUrl: "http://127.0.0.1:9",
    ...change,
  };
}

export function pairingState(code: string | null, expiresAt: string | null, change: Partial<AppState> = {}): AppState {
  return readyState({ phase: "pairing", pairingCode: code, pairingExpiresAt: expiresAt, account: null, ...change });
}

export function entry(change: Partial<RecentEntry>): RecentEntry {
  return {
    character: "Aelin Vantor",
    type: "LEVEL_UP",
    name: null,
    occurredAt: "2026-12-16T12:00:00Z",
    status: "queued",
    reason: null,
    ...change,
  };
}

export function huntOffer(raw: string | null, kind: HuntOffer["kind"], change: Partial<HuntOffer> = {}): HuntOffer {
  return {
    raw,
    kind,
    parties: [
      { id: "p-1", name: "Os Destemidos", memberCount: 4 },
      { id: "p-2", name: "Dupla", memberCount: 1 },
      { id: "p-3", name: "Vazia", memberCount: 0 },
    ],
    characters: ["Aelin Vantor", "Brisa Dourada"],
    defaultPartyId: "p-1",
    defaultCharacter: "Aelin Vantor",
    preferredPartyHuntName: null,
    preferredSoloHuntName: null,
    ...change,
  };
}
