import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { checkForUpdate, setUpdateGateActive, startAppUpdate } from "../bridge/commands";
import { errorText } from "../bridge/errors";
import { heldWhile } from "../components/busy";
import { RECHECK_UPDATE_EVENT, useEvent } from "../bridge/events";
import type { UpdateCheckResult, UpdateProgress } from "../bridge/types";
import { Icon } from "./icons";
import { TitleBar } from "./TitleBar";
import { installRefusal } from "./updateInstall";

declare const __UPDATE_HOST__: string;
export const UPDATE_HOST: string = typeof __UPDATE_HOST__ === "string" ? __UPDATE_HOST__ : "updates.pelvorn.app";

/** How long the check may hold the application back: the native check gives up after as long. */
export const UPDATE_GIVE_UP_MS = 12_000;

const failedCheck = (error: string): UpdateCheckResult => ({
  currentVersion: "?",
  updateAvailable: false,
  forceUpdate: false,
  checkOk: false,
  error,
});

/**
 * Asks for a newer version and raises the native gate flag when one is
 * forced. An answer later than the give-up counts as a failed check (the
 * gate flag is lowered), whatever it says when it comes.
 */
export async function runUpdateCheck(giveUpMs = UPDATE_GIVE_UP_MS): Promise<UpdateCheckResult> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const gaveUp = new Promise<"gave up">((r) => (timer = setTimeout(() => r("gave up"), giveUpMs)));
  try {
    const result = await Promise.race([checkForUpdate(), gaveUp]);
    if (result === "gave up") {
      await setUpdateGateActive(false).catch(() => {});
      return failedCheck(`Version check gave up after ${Math.round(giveUpMs / 1000)} s`);
    }
    await setUpdateGateActive(result.forceUpdate === true);
    return result;
  } catch (e) {
    await setUpdateGateActive(false).catch(() => {});
    return failedCheck(errorText(e, "Version check failed"));
  } finally {
    clearTimeout(timer);
  }
}

/** Width of the progress bar: the percentage held between 2 and 100. */
export const progressWidth = (percent: number): number => Math.min(100, Math.max(2, percent));

export function ForcedUpdateCard(props: {
  result: UpdateCheckResult;
  installing: boolean;
  progress: UpdateProgress | null;
  error: string | null;
  onInstall: () => void;
}) {
  const { result, installing, progress, error } = props;
  const percent = progress?.percent;
  const refusal = installRefusal(result, UPDATE_HOST);
  return (
    <div class="gate-center">
      <div class="gate-card" data-testid="forced-update">
        <div class="gate-heading">
          <Icon name="shieldAlert" size={28} class="tone-warning" />
          <h2>Update required</h2>
        </div>
        <p>
          A newer Pelvorn is available. This version can no longer be used until you update. Your previous
          install will be replaced automatically.
        </p>
        <div class="gate-versions">
          <div>
            <div class="muted">Installed</div>
            <div class="mono">v{result.currentVersion}</div>
          </div>
          <div>
            <div class="muted">Latest</div>
            <div class="mono accent">{result.latestVersion ? `v${result.latestVersion}` : "—"}</div>
          </div>
        </div>
        {result.notes ? <p class="gate-notes">{result.notes}</p> : null}
        {installing && typeof percent === "number" && Number.isFinite(percent) ? (
          <div class="gate-progress">
            <div>
              Downloading installer… <span data-testid="progress-percent">{Math.round(percent)}%</span>
            </div>
            <div class="gate-bar">
              <div class="gate-bar-fill" data-testid="progress-bar" style={{ width: `${progressWidth(percent)}%` }} />
            </div>
          </div>
        ) : null}
        {error ? <div class="gate-error" role="alert" data-testid="update-error">{error}</div> : null}
        {refusal ? (
          <div class="gate-error" data-testid="update-refusal">This update cannot be installed: {refusal}</div>
        ) : (
          <button class="primary wide" {...heldWhile(installing, props.onInstall)}>
            <Icon name="download" size={14} />
            {installing ? "Updating…" : "Download & install update"}
          </button>
        )}
        <p class="gate-foot">
          Downloaded from {UPDATE_HOST} over HTTPS; the installer runs silently and restarts Pelvorn
        </p>
      </div>
    </div>
  );
}

/** Holds the application back until the update check allows it. */
export function UpdateGate({ children, onSettled }: { children: ComponentChildren; onSettled?: () => void }) {
  const [checking, setChecking] = useState(true);
  const [result, setResult] = useState<UpdateCheckResult | null>(null);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);

  const [round, setRound] = useState(0);
  const check = useCallback(() => {
    setChecking(true);
    setError(null);
    void runUpdateCheck().then((r) => {
      if (!live.current) return;
      setResult(r); // the last check to answer wins
      setChecking(false);
      onSettled?.();
    });
  }, [onSettled]);

  useEffect(() => {
    live.current = true;
    check();
    const recheck = () => {
      setRound((r) => r + 1);
      check();
    };
    window.addEventListener(RECHECK_UPDATE_EVENT, recheck);
    return () => {
      live.current = false;
      window.removeEventListener(RECHECK_UPDATE_EVENT, recheck);
    };
  }, [check]);
  useEvent("update-download-progress", setProgress);

  const install = () => {
    if (!result || installRefusal(result, UPDATE_HOST) !== null || installing) return;
    setInstalling(true);
    setError(null);
    setProgress({ downloaded: 0, total: null, percent: 0 });
    startAppUpdate(result.downloadUrl ?? "", result.sha256).catch((e) => {
      if (!live.current) return;
      setError(errorText(e, "Update failed"));
      setInstalling(false);
    });
  };

  if (!checking && result?.forceUpdate) {
    return (
      <div class="app-frame">
        <TitleBar />
        <ForcedUpdateCard result={result} installing={installing} progress={progress} error={error} onInstall={install} />
      </div>
    );
  }
  // While the check waits, the application is already built and loading
  // its page's data behind the checking screen, hidden and inert, so it
  // shows with its data the moment the check lets it through. Each check
  // starts it afresh (a recheck brings the page back new).
  return (
    <>
      {checking ? (
        <div class="app-frame">
          <TitleBar />
          <div class="gate-center" data-testid="update-checking">
            <Icon name="refresh" size={28} class="spin accent" />
            <p class="muted">Checking {UPDATE_HOST} for updates…</p>
          </div>
        </div>
      ) : null}
      <div key={round} data-testid="gated-application" hidden={checking} inert={checking}
        style={{ display: checking ? "none" : "contents" }}>
        {children}
      </div>
    </>
  );
}
