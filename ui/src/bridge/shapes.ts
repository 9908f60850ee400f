// Checks of the shapes the program answers with. The views draw straight from these objects, so an answer of
// another shape (a list that is null, a key that is missing) would break a view halfway; the bridge refuses it
// instead, and the view treats it as a failed call.
import type { AppState, HuntOffer } from "./types";

type Check = (value: unknown) => boolean;

const isString: Check = (value) => typeof value === "string";
const isNumber: Check = (value) => typeof value === "number" && Number.isFinite(value);
const isBoolean: Check = (value) => typeof value === "boolean";
const nullable =
  (check: Check): Check =>
  (value) =>
    value === null || check(value);
const listOf =
  (check: Check): Check =>
  (value) =>
    Array.isArray(value) && value.every(check);
const oneOf =
  (...allowed: unknown[]): Check =>
  (value) =>
    allowed.includes(value);
// Every key is always present in the program's answers, an absent value being null, so a missing key is a fault.
const objectOf =
  (fields: Record<string, Check>): Check =>
  (value) =>
    typeof value === "object" &&
    value !== null &&
    !Array.isArray(value) &&
    Object.entries(fields).every(([key, check]) => key in value && check((value as Record<string, unknown>)[key]));

const isParty = objectOf({ id: isString, name: isString, memberCount: isNumber });
const isCharacter = objectOf({ name: isString, world: isString, vocation: nullable(isString), level: isNumber });
const isRecentEntry = objectOf({
  character: isString,
  type: isString,
  name: nullable(isString),
  occurredAt: isString,
  status: isString,
  reason: nullable(isString),
});
const isBackfillSummary = objectOf({
  name: isString,
  verified: isBoolean,
  total: isNumber,
  achievements: isNumber,
  bestiary: isNumber,
  bosses: isNumber,
});
const isProgress: Check = (value) => Array.isArray(value) && value.length === 2 && value.every(isNumber);

const appState = objectOf({
  phase: isString,
  pairingCode: nullable(isString),
  pairingExpiresAt: nullable(isString),
  account: nullable(objectOf({ characters: listOf(isCharacter), parties: listOf(isParty) })),
  folder: nullable(isString),
  folderExists: isBoolean,
  watching: isBoolean,
  paused: isBoolean,
  clipboardEnabled: isBoolean,
  queueLen: isNumber,
  lastScreenshotAt: nullable(isString),
  recent: listOf(isRecentEntry),
  ocrEngines: listOf(isString),
  backfill: nullable(listOf(isBackfillSummary)),
  backfillProgress: nullable(isProgress),
  unverified: listOf(isString),
  hint: nullable(isString),
  version: isString,
  serverUrl: isString,
});

const huntOffer = objectOf({
  raw: nullable(isString),
  kind: oneOf(null, "party", "solo"),
  parties: listOf(isParty),
  characters: listOf(isString),
  defaultPartyId: nullable(isString),
  defaultCharacter: nullable(isString),
  preferredPartyHuntName: nullable(isString),
  preferredSoloHuntName: nullable(isString),
});

export const isAppState = (value: unknown): value is AppState => appState(value);
export const isHuntOffer = (value: unknown): value is HuntOffer => huntOffer(value);
export const isFlag = (value: unknown): value is boolean => isBoolean(value);
