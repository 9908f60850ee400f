import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { JSX } from "preact";
import { errorKey, herald, onStateChanged } from "../bridge";
import type { HuntOffer } from "../bridge/types";
import { formatGold, formatMinutes, trimWhiteSpace } from "../shared/format";
import { Brand } from "../shared/pieces";
import {
  chooseGrouping,
  groupingChoices,
  groupPlayers,
  readReport,
  splitTransfers,
  transferCommand,
  type PartyReport,
  type SoloReport,
} from "./report";
import { countRangeText, expenseText, memberLabel, readCount, readExpense, saveErrorText } from "./texts";

export function HuntView() {
  const [offer, setOffer] = useState<HuntOffer | null>(null);
  // Set when the offer could not be read (the call failed, or the bridge refused its shape) and cleared by the
  // next offer that can.
  const [unread, setUnread] = useState(false);

  useEffect(() => {
    const read = () => {
      herald.getHunt().then(
        (next) => {
          setOffer(next);
          setUnread(false);
        },
        () => setUnread(true),
      );
    };
    read();
    return onStateChanged(read);
  }, []);

  const reading = useMemo(() => (offer ? readReport(offer.raw, offer.kind) : null), [offer]);

  useEffect(() => {
    // A report that cannot be shown is never offered: the program forgets it and closes this window.
    if (offer && !reading) herald.dismissHunt().catch(() => {});
  }, [offer, reading]);

  // A form that is shown stays when a later read fails: what the user typed is kept, and the save goes to the
  // program, which holds the report itself.
  if (!offer) return unread ? <UnreadOffer /> : null;
  if (!reading) return null;
  return (
    <main class="popup">
      {reading.form === "party" ? (
        <PartyForm key={offer.raw} offer={offer} report={reading.report} />
      ) : (
        <SoloForm key={offer.raw} offer={offer} report={reading.report} />
      )}
    </main>
  );
}

// Without an offer the window would stay blank, with nothing to save and no way to dismiss the report: it says
// that the program could not be reached, lets the user ignore the report, and is replaced by the form as soon as
// the next "state-changed" brings an offer that can be read.
function UnreadOffer() {
  return (
    <main class="popup">
      <Brand logo={22}>
        <span>Emberlane Herald</span>
      </Brand>
      <div class="notice warn" role="alert">
        {saveErrorText("party", "offline")}
      </div>
      <Actions saving={false} canSave={false} onSave={() => {}} />
    </main>
  );
}

function Amount({ value }: { value: number }) {
  return <span class={`mono ${value < 0 ? "negative" : "positive"}`}>{formatGold(value)}</span>;
}

// Only a balance is coloured by its sign; loot and supplies are plain amounts.
function Total({ label, value, signed = false }: { label: string; value: number; signed?: boolean }) {
  return (
    <div class="total">
      <span class="total-label">{label}</span>
      {signed ? <Amount value={value} /> : <span class="mono">{formatGold(value)}</span>}
    </div>
  );
}

function useSaveRunner(form: "party" | "solo") {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = (save: () => Promise<unknown>) => {
    setSaving(true);
    setError(null);
    // On success the program closes the window; until then the form stays in its saving state.
    save().catch((failure: unknown) => {
      setError(saveErrorText(form, errorKey(failure)));
      setSaving(false);
    });
  };
  return { saving, error, run };
}

interface HuntNameProps {
  name: string;
  preferred: boolean;
  placeholder: string;
  onName: (name: string) => void;
  onPreferred: (preferred: boolean) => void;
}

function HuntNameField({ name, preferred, placeholder, onName, onPreferred }: HuntNameProps) {
  const blank = trimWhiteSpace(name) === "";
  return (
    <div class="hunt-name">
      <div class="field">
        <label for="hunt-name">Nome da hunt</label>
        <input
          id="hunt-name"
          type="text"
          maxLength={255}
          value={name}
          placeholder={placeholder}
          onInput={(event) => onName(event.currentTarget.value)}
        />
      </div>
      <label class="check">
        <input
          type="checkbox"
          checked={preferred}
          disabled={blank}
          onChange={(event) => onPreferred(event.currentTarget.checked)}
        />
        <span class="check-text">Usar sempre este nome</span>
      </label>
    </div>
  );
}

function Actions({ saving, canSave, onSave }: { saving: boolean; canSave: boolean; onSave: () => void }) {
  return (
    <div class="actions sticky-actions">
      <button type="button" class="button ghost" disabled={saving} onClick={() => herald.dismissHunt().catch(() => {})}>
        Ignorar
      </button>
      <button type="button" class="button primary" disabled={saving || !canSave} onClick={onSave}>
        {saving ? "Salvando…" : "Salvar"}
      </button>
    </div>
  );
}

// The error stands below the fields, which may be scrolled out of view: bring it into view when it appears.
function ErrorNotice({ error }: { error: string | null }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (error) ref.current?.scrollIntoView({ block: "nearest" });
  }, [error]);
  return error ? (
    <div class="notice warn save-error" ref={ref} role="alert">
      {error}
    </div>
  ) : null;
}

function trimmedName(name: string): string | null {
  const trimmed = trimWhiteSpace(name);
  return trimmed === "" ? null : trimmed;
}

function Transfers({ report }: { report: PartyReport }) {
  const [grouping, setGrouping] = useState(false);
  const [map, setMap] = useState<Map<string, string>>(() => new Map());
  // What the user typed in each extra-expense field, by entry name; the value that counts is read from it.
  const [expenses, setExpenses] = useState<ReadonlyMap<string, string>>(() => new Map());
  const [copied, setCopied] = useState<number | null>(null);

  const merged = groupPlayers(report.players, grouping ? map : null);
  const expense = (name: string) => readExpense(expenses.get(name) ?? "");
  const lowered = merged.map((entry) => ({ name: entry.name, balance: entry.balance - expense(entry.name) }));
  const split = splitTransfers(lowered);

  const copy = (index: number, text: string) => {
    navigator.clipboard.writeText(text).then(
      () => {
        setCopied(index);
        setTimeout(() => setCopied(null), 1800);
      },
      () => {},
    );
  };

  const toggleGrouping = (event: JSX.TargetedEvent<HTMLInputElement>) => {
    const on = event.currentTarget.checked;
    setGrouping(on);
    if (!on) setMap(new Map());
  };

  // The field keeps the text as typed, so that "1.500" can be typed key by key; the transfers follow the value
  // read from it at once, and the field shows that value once the user leaves it.
  const typeExpense = (name: string, text: string) => setExpenses((current) => new Map(current).set(name, text));
  const settleExpense = (name: string) => typeExpense(name, expenseText(expense(name)));

  return (
    <section class="transfers">
      <div class="transfers-label">
        Transfers · cada um fica com <span class="mono">{formatGold(split.profitEach)}</span>
      </div>
      {split.transfers.length === 0 ? (
        <p class="muted">Ninguém precisa transferir.</p>
      ) : (
        <ul class="list transfer-list">
          {split.transfers.map((transfer, index) => {
            const command = transferCommand(transfer);
            return (
              <li key={`${index}-${command}`} class="transfer">
                <span class="transfer-text">
                  <span>
                    <strong>{transfer.from}</strong> → {transfer.to}
                  </span>
                  <span class="mono transfer-command">{command}</span>
                </span>
                <button type="button" class="button ghost" onClick={() => copy(index, command)}>
                  {copied === index ? "Copiado" : "Copiar"}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <details class="advanced">
        <summary>Avançado</summary>
        <div class="advanced-body">
        <label class="check">
          <input type="checkbox" checked={grouping} onChange={toggleGrouping} />
          <span class="check-text">
            <span>Agrupar personagens</span>
            <small class="muted">
              Redireciona o balance de um personagem para outro, para quem joga com mais de um na party.
            </small>
          </span>
        </label>
        {grouping && (
          <ul class="list grouping-list">
            {report.players.map((player, index) => {
              const choice = groupingChoices(report.players, map, player);
              return (
                <li key={`${index}-${player.name}`}>
                  <span>{player.name}</span>
                  <select
                    class="small"
                    aria-label={`Contabilizar ${player.name} em`}
                    value={choice.current}
                    disabled={choice.closed}
                    onChange={(event) => setMap(chooseGrouping(map, player, event.currentTarget.value))}
                  >
                    {choice.choices.map((name, at) => (
                      <option key={`${at}-${name}`} value={name}>
                        {at === 0 ? "Próprio (separado)" : name}
                      </option>
                    ))}
                  </select>
                </li>
              );
            })}
          </ul>
        )}
        <div class="expenses-label">Gastos extras (gp)</div>
        <ul class="list expense-list">
          {merged.map((entry) => (
            <li key={entry.name}>
              <span>{entry.name}</span>
              <input
                class="small"
                type="text"
                inputMode="numeric"
                placeholder="0"
                aria-label={`Gasto extra de ${entry.name}`}
                value={expenses.get(entry.name) ?? ""}
                onInput={(event) => typeExpense(entry.name, event.currentTarget.value)}
                onBlur={() => settleExpense(entry.name)}
              />
            </li>
          ))}
        </ul>
        </div>
      </details>
    </section>
  );
}

function PartyForm({ offer, report }: { offer: HuntOffer; report: PartyReport }) {
  const [partyId, setPartyId] = useState(offer.defaultPartyId ?? "");
  const [name, setName] = useState(offer.preferredPartyHuntName ?? "");
  const [preferred, setPreferred] = useState((offer.preferredPartyHuntName ?? "") !== "");
  const { saving, error, run } = useSaveRunner("party");

  const chosen = partyId !== "" && offer.parties.some((party) => party.id === partyId);
  const save = () => {
    const huntName = trimmedName(name);
    run(() => herald.saveHunt(partyId, huntName, huntName !== null && preferred));
  };

  return (
    <>
      <Brand logo={22}>
        <span>Salvar esta hunt na party?</span>
      </Brand>
      <section class="summary">
        <span class="muted mono">
          {report.dateFrom} → {report.dateTo} · {report.duration}
        </span>
        <div class="totals">
          <Total label="Loot" value={report.totalLoot} />
          <Total label="Supplies" value={report.totalSupplies} />
          <Total label="Balance" value={report.totalBalance} signed />
        </div>
        <ul class="list player-list">
          {report.players.map((player, index) => (
            <li key={`${index}-${player.name}`}>
              <span>{player.name}</span>
              <Amount value={player.balance} />
            </li>
          ))}
        </ul>
      </section>
      <Transfers report={report} />
      {offer.parties.length === 0 ? (
        <div class="notice">Você ainda não tem uma party no Emberlane. Crie uma no site para salvar sessões.</div>
      ) : (
        <div class="field">
          <label for="hunt-party">Party</label>
          <select id="hunt-party" value={partyId} onChange={(event) => setPartyId(event.currentTarget.value)}>
            {partyId === "" && <option value="" disabled hidden />}
            {offer.parties.map((party) => (
              <option key={party.id} value={party.id}>
                {party.name} · {memberLabel(party.memberCount)}
              </option>
            ))}
          </select>
        </div>
      )}
      <HuntNameField
        name={name}
        preferred={preferred}
        placeholder={`Hunt ${report.dateFrom.slice(0, 10)}`}
        onName={setName}
        onPreferred={setPreferred}
      />
      <ErrorNotice error={error} />
      <Actions saving={saving} canSave={chosen} onSave={save} />
    </>
  );
}

interface CountFieldProps {
  id: string;
  label: string;
  max: number;
  text: string;
  onText: (text: string) => void;
}

// A whole-number field of the solo form. It is a text field, not a number field: a number field reports an empty
// value for a text the engine cannot read ("-", "1e", "1,5") and reads "25.000" as 25, so the form would save a
// number other than the one shown. Here the text itself is read, and a text that is no count in range marks the
// field and keeps the form from being saved.
function CountField({ id, label, max, text, onText }: CountFieldProps) {
  const invalid = readCount(text, max) === null;
  return (
    <div class="field">
      <label for={id}>{label}</label>
      <input
        id={id}
        type="text"
        inputMode="numeric"
        autoComplete="off"
        value={text}
        aria-invalid={invalid ? "true" : "false"}
        aria-describedby={invalid ? `${id}-error` : undefined}
        onInput={(event) => onText(event.currentTarget.value)}
      />
      {invalid && (
        <small id={`${id}-error`} class="field-error">
          {countRangeText(max)}
        </small>
      )}
    </div>
  );
}

function SoloForm({ offer, report }: { offer: HuntOffer; report: SoloReport }) {
  const [character, setCharacter] = useState(offer.defaultCharacter ?? "");
  const [name, setName] = useState(offer.preferredSoloHuntName ?? "");
  const [preferred, setPreferred] = useState((offer.preferredSoloHuntName ?? "") !== "");
  const [wildcards, setWildcards] = useState("0");
  const [coins, setCoins] = useState("0");
  const { saving, error, run } = useSaveRunner("solo");
  const hasCharacters = offer.characters.length > 0;

  const wildcardCount = readCount(wildcards, 1000);
  const coinCount = readCount(coins, 100000);
  const chosen = character !== "" && offer.characters.includes(character);
  const canSave = chosen && wildcardCount !== null && coinCount !== null;
  const save = () => {
    if (wildcardCount === null || coinCount === null) return;
    const huntName = trimmedName(name);
    run(() => herald.saveProfit(character, huntName, wildcardCount, coinCount, huntName !== null && preferred));
  };

  return (
    <>
      <Brand logo={22}>
        <span>Salvar no profit?</span>
      </Brand>
      <section class="summary">
        <span class="muted mono">
          {report.date} · {formatMinutes(report.duration)}
        </span>
        <div class="totals single">
          <Total label="Balance" value={report.grossProfit} signed />
        </div>
      </section>
      {!hasCharacters ? (
        <div class="notice">
          Você ainda não tem um personagem verificado. Verifique um no site para salvar o profit.
        </div>
      ) : (
        <section class="solo-fields">
          <div class="field">
            <label for="hunt-character">Personagem</label>
            <select id="hunt-character" value={character} onChange={(event) => setCharacter(event.currentTarget.value)}>
              {character === "" && <option value="" disabled hidden />}
              {offer.characters.map((who) => (
                <option key={who} value={who}>
                  {who}
                </option>
              ))}
            </select>
          </div>
          <HuntNameField
            name={name}
            preferred={preferred}
            placeholder={`Hunt ${report.date}`}
            onName={setName}
            onPreferred={setPreferred}
          />
          <div class="number-fields">
            <CountField id="prey-wildcards" label="Prey Wildcards" max={1000} text={wildcards} onText={setWildcards} />
            <CountField id="boost-coins" label="Zorva Coins em boosts" max={100000} text={coins} onText={setCoins} />
          </div>
          <p class="detail">Wildcards e boosts são descontados do lucro pelo preço do Zorva Coin no mundo do personagem.</p>
        </section>
      )}
      <ErrorNotice error={error} />
      <Actions saving={saving} canSave={canSave} onSave={save} />
    </>
  );
}
