// The shapes the program answers with. Every key is always present; an absent value is null.

export type Phase = "starting" | "pairing" | "ready";
export type Hint = "noFolder" | "noScreenshots" | "offline";
export type EntryStatus = "queued" | "sent" | "rejected";

export interface Character {
  name: string;
  world: string;
  vocation: string | null;
  level: number;
}

export interface Party {
  id: string;
  name: string;
  memberCount: number;
}

export interface Account {
  characters: Character[];
  parties: Party[];
}

export interface RecentEntry {
  character: string;
  type: string;
  name: string | null;
  occurredAt: string;
  status: EntryStatus | string;
  reason: string | null;
}

export interface BackfillSummary {
  name: string;
  verified: boolean;
  total: number;
  achievements: number;
  bestiary: number;
  bosses: number;
}

export interface AppState {
  phase: Phase | string;
  pairingCode: string | null;
  pairingExpiresAt: string | null;
  account: Account | null;
  folder: string | null;
  folderExists: boolean;
  watching: boolean;
  paused: boolean;
  clipboardEnabled: boolean;
  queueLen: number;
  lastScreenshotAt: string | null;
  recent: RecentEntry[];
  ocrEngines: string[];
  backfill: BackfillSummary[] | null;
  backfillProgress: [number, number] | null;
  unverified: string[];
  hint: Hint | string | null;
  version: string;
  serverUrl: string;
}

export interface HuntOffer {
  raw: string | null;
  kind: "party" | "solo" | null;
  parties: Party[];
  characters: string[];
  defaultPartyId: string | null;
  defaultCharacter: string | null;
  preferredPartyHuntName: string | null;
  preferredSoloHuntName: string | null;
}
