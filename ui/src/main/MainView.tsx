import { useEffect, useState } from "preact/hooks";
import { herald, onStateChanged } from "../bridge";
import type { AppState } from "../bridge/types";
import { countdownText, formatLocalTime, isLocalToday, remainingSeconds, splitCode } from "../shared/format";
import { Brand, Logo, ToggleRow } from "../shared/pieces";
import { headerPill, importTotal, kKindLabels, kStatusLabels, screenFor } from "./labels";

type SetState = (state: AppState) => void;

// A failed command leaves the screen as it was; nothing is shown for it in this window.
function ignore() {}

export function MainView() {
  const [state, setState] = useState<AppState | null>(null);

  useEffect(() => {
    const read = () => {
      herald.getState().then(setState, ignore);
    };
    read();
    return onStateChanged(read);
  }, []);

  const screen = screenFor(state);
  if (screen === "connecting" || !state) return <ConnectingScreen />;
  if (screen === "pairing") return <PairingScreen state={state} />;
  return <StatusScreen state={state} setState={setState} />;
}

function ConnectingScreen() {
  return (
    <main class="connecting">
      <Logo size={40} />
      <p class="muted">Conectando ao Emberlane…</p>
    </main>
  );
}

function PairingScreen({ state }: { state: AppState }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);

  const [head, tail] = splitCode(state.pairingCode);
  return (
    <main class="pairing">
      <Brand>
        <span>Emberlane Herald</span>
      </Brand>
      <section class="pairing-body">
        <h1 class="display">Conecte à sua conta</h1>
        <p class="muted">
          No site, abra <strong>Minha conta › Herald</strong> e digite este código.
        </p>
        <div class="code" aria-label={`Código ${head}${tail}`} role="group">
          <span>{head}</span>
          <span class="code-gap" />
          <span>{tail}</span>
        </div>
        <p class="waiting">
          <span class="spinner" aria-hidden="true" />
          <span>{countdownText(remainingSeconds(state.pairingExpiresAt, now))}</span>
        </p>
        <button type="button" class="button primary" onClick={() => herald.openSite("/dashboard/herald").catch(ignore)}>
          Abrir Minha conta › Herald
        </button>
      </section>
      {state.hint === "offline" && <div class="notice warn">Sem conexão com o Emberlane. Tentando de novo…</div>}
      <p class="footnote">
        O app só lê a pasta de screenshots do Zorva e o texto que você copia do Party Hunt Analyser. Ele nunca mexe no
        cliente.
      </p>
    </main>
  );
}

function HintNotice({ hint }: { hint: string | null }) {
  switch (hint) {
  case "noFolder":
    return (
      <div class="notice warn">
        <strong>Pasta de screenshots não encontrada.</strong> Escolha a pasta <code>screenshots</code> do Zorva abaixo.
        Ela só existe depois que o cliente salva o primeiro screenshot.
      </div>
    );
  case "noScreenshots":
    return (
      <div class="notice">
        <strong>Nenhum screenshot nos últimos 30 minutos.</strong> Nas opções do cliente, ative <em>Auto Screenshots</em>{" "}
        e marque level up, achievement, boss, bestiary e morte.
      </div>
    );
  case "offline":
    return (
      <div class="notice warn">
        Sem conexão com o Emberlane. Os eventos ficam na fila e são enviados quando a conexão voltar.
      </div>
    );
  default:
    return null;
  }
}

function ImportCard({ state, setState }: { state: AppState; setState: SetState }) {
  const [busy, setBusy] = useState(false);
  const progress = state.backfillProgress;
  if (progress) {
    const [done, total] = progress;
    return (
      <section class="card">
        <div class="card-title">Importando histórico</div>
        <progress class="progress" value={done} max={total > 0 ? total : 1} />
        <span class="muted mono">
          {done} de {total}
        </span>
      </section>
    );
  }
  const offer = state.backfill;
  if (!offer || offer.length === 0) return null;

  const count = importTotal(offer);
  const answer = (doImport: boolean) => {
    setBusy(true);
    herald
      .answerBackfill(doImport)
      .then(setState, ignore)
      .finally(() => setBusy(false));
  };
  const verified = offer.filter((line) => line.verified);
  const unverified = offer.filter((line) => !line.verified);
  return (
    <section class="card accent">
      <div class="card-title">Importar o que já aconteceu?</div>
      <p class="muted">
        Achamos screenshots antigos na pasta. Eles entram na linha do tempo, mas não viram alerta na live. Essa pergunta
        só aparece uma vez.
      </p>
      <ul class="backfill-list">
        {verified.map((line) => (
          <li key={`v-${line.name}`}>
            <span class="row-label">{line.name}</span>
            <span class="muted mono">
              {line.total} eventos · {line.achievements} achievements · {line.bestiary} bestiary · {line.bosses} bosses
            </span>
          </li>
        ))}
        {unverified.map((line) => (
          <li key={`u-${line.name}`} class="unverified">
            <span class="row-label">{line.name}</span>
            <span class="muted">Não verificado · {line.total} eventos ignorados</span>
          </li>
        ))}
      </ul>
      <div class="actions">
        <button type="button" class="button ghost" disabled={busy} onClick={() => answer(false)}>
          Agora não
        </button>
        <button type="button" class="button primary" disabled={busy || count === 0} onClick={() => answer(true)}>
          Importar {count} eventos
        </button>
      </div>
    </section>
  );
}

function TodayCard({ state }: { state: AppState }) {
  const now = new Date();
  const today = state.recent.filter((entry) => isLocalToday(entry.occurredAt, now));
  return (
    <section class="card">
      <div class="card-title">
        <span>Hoje</span>
        {state.queueLen > 0 && <span class="count">{state.queueLen} na fila</span>}
      </div>
      {today.length === 0 ? (
        <p class="empty">
          Nenhum evento ainda. Quando o Zorva salvar um screenshot de level up, achievement ou boss, ele aparece aqui.
        </p>
      ) : (
        <ul class="events">
          {today.map((entry, index) => (
            <li key={`${entry.occurredAt}-${index}`} class="event">
              <span class="mono muted event-time">{formatLocalTime(entry.occurredAt)}</span>
              <span class="event-main">
                <span class="event-kind">
                  {kKindLabels[entry.type] ?? entry.type}
                  {entry.name !== null && (
                    <>
                      <span class="muted"> · </span>
                      <span class="event-name">{entry.name}</span>
                    </>
                  )}
                </span>
                <span class="event-character">{entry.character}</span>
              </span>
              <span class={`event-status ${entry.status}`} title={entry.reason ?? undefined}>
                {kStatusLabels[entry.status] ?? entry.status}
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function SettingsCard({ state, setState }: { state: AppState; setState: SetState }) {
  const [autostart, setAutostart] = useState(false);
  useEffect(() => {
    herald.getAutostart().then(setAutostart, ignore);
  }, []);

  return (
    <section class="card">
      <div class="card-title">Configurações</div>
      <div class="row">
        <span class="row-text">
          <span class="row-label">Pasta de screenshots</span>
          <span class="row-detail folder mono" title={state.folder ?? undefined}>
            <bdi>{state.folder ?? "Nenhuma pasta escolhida"}</bdi>
          </span>
        </span>
        <span class="row-controls">
          {state.folderExists && (
            <button type="button" class="button ghost" onClick={() => herald.openFolder().catch(ignore)}>
              Abrir
            </button>
          )}
          <button type="button" class="button ghost" onClick={() => herald.chooseFolder().then(setState, ignore)}>
            Trocar
          </button>
        </span>
      </div>
      <ToggleRow
        label="Salvar hunts copiadas"
        detail="Ao copiar o Party Hunt Analyser, pergunta se quer salvar a sessão."
        checked={state.clipboardEnabled}
        onToggle={(next) => herald.setClipboard(next).then(setState, ignore)}
      />
      <ToggleRow
        label="Abrir com o computador"
        detail="Começa minimizado na bandeja."
        checked={autostart}
        onToggle={(next) => herald.setAutostart(next).then(setAutostart, ignore)}
      />
      <ToggleRow
        label="Pausar envio"
        detail="Novos screenshots são ignorados enquanto estiver pausado."
        checked={state.paused}
        onToggle={(next) => herald.setPaused(next).then(setState, ignore)}
      />
    </section>
  );
}

function StatusScreen({ state, setState }: { state: AppState; setState: SetState }) {
  const pill = headerPill(state);
  const characters = state.account?.characters.map((c) => c.name) ?? [];
  return (
    <main class="status">
      <Brand>
        <span>Emberlane Herald</span>
        <span class={pill.style === "neutral" ? "pill" : `pill ${pill.style}`}>
          {pill.dot && <span class="dot" aria-hidden="true" />}
          {pill.text}
        </span>
      </Brand>
      <HintNotice hint={state.hint} />
      {state.unverified.map((name, index) => (
        <div class="notice warn" key={`${name}-${index}`}>
          <strong>{name}</strong> não é um personagem verificado na sua conta, então os eventos dele não aparecem no
          perfil.{" "}
          <button type="button" class="link" onClick={() => herald.openSite("/dashboard/characters").catch(ignore)}>
            Verificar personagem
          </button>
        </div>
      ))}
      <ImportCard state={state} setState={setState} />
      <TodayCard state={state} />
      <SettingsCard state={state} setState={setState} />
      {state.ocrEngines.length === 0 && (
        <div class="notice">
          A leitura de nomes não está disponível neste computador. Os eventos são enviados sem o nome do achievement ou
          da criatura.
        </div>
      )}
      <footer class="footer">
        <span class="footer-characters">
          {characters.length > 0 ? characters.join(", ") : "Nenhum personagem verificado"}
        </span>
        <span class="footer-links">
          <button type="button" class="link" onClick={() => herald.openSite("/dashboard/herald").catch(ignore)}>
            Abrir no site
          </button>
          <button type="button" class="link danger" onClick={() => herald.disconnect().then(setState, ignore)}>
            Desconectar
          </button>
        </span>
        <span class="faint mono version">v{state.version}</span>
      </footer>
    </main>
  );
}
