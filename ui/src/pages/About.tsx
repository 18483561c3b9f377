// The program's version, an update check on request, and the credit.
import { useEffect, useState } from "preact/hooks";
import { checkForUpdate, getAppVersion, setUpdateGateActive, startAppUpdate } from "../bridge/commands";
import { errorText } from "../bridge/errors";
import { RECHECK_UPDATE_EVENT } from "../bridge/events";
import type { UpdateCheckResult } from "../bridge/types";
import { heldWhile } from "../components/busy";
import { useLive } from "../components/hooks";
import { Icon } from "../shell/icons";
import { TAGLINE } from "../shell/TitleBar";
import { UPDATE_HOST } from "../shell/UpdateGate";
import { installRefusal } from "../shell/updateInstall";

export const DEVELOPER = "The Pelvorn developers";

export function AboutPage(_props: { query?: URLSearchParams }) {
  const [version, setVersion] = useState("…");
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [result, setResult] = useState<UpdateCheckResult | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useLive();

  useEffect(() => {
    getAppVersion().then(
      (v) => live.current && setVersion(String(v)),
      () => live.current && setVersion("0.1.0"),
    );
  }, []);

  const check = async () => {
    setChecking(true);
    setMessage(null);
    setError(null);
    setResult(null);
    try {
      const r = await checkForUpdate();
      if (!live.current) return;
      setResult(r);
      if (r.forceUpdate) {
        await setUpdateGateActive(true);
        window.dispatchEvent(new Event(RECHECK_UPDATE_EVENT));
        if (live.current) setMessage("A required update is available.");
      } else if (r.updateAvailable) {
        setMessage(`Update available: v${r.latestVersion || "?"} (you have v${r.currentVersion}).`);
      } else if (!r.checkOk) {
        setError(r.error || "Could not reach the update server.");
      } else {
        setMessage(`You are up to date (v${r.currentVersion}).`);
      }
    } catch (e) {
      if (live.current) setError(errorText(e, "Update check failed"));
    } finally {
      if (live.current) setChecking(false);
    }
  };

  const install = () => {
    if (!result || !offerInstall || installing) return;
    setInstalling(true);
    setError(null);
    startAppUpdate(result.downloadUrl ?? "", result.sha256).catch((e) => {
      if (!live.current) return;
      setError(errorText(e, "Install failed"));
      setInstalling(false);
    });
  };

  const optional = result?.updateAvailable === true && !result.forceUpdate;
  const refusal = optional && result ? installRefusal(result, UPDATE_HOST) : null;
  const offerInstall = optional && refusal === null;

  return (
    <div class="page about">
      <div class="card about-card">
        <div class="about-brand">
          <img src="/favicon.png" width={44} height={44} alt="" />
          <div>
            <div class="page-heading">Pelvorn</div>
            <div class="muted">{TAGLINE}</div>
          </div>
        </div>
        <p>
          Desktop network visibility, firewall control, and threat awareness — built to keep your connections clear and
          under your control.
        </p>
        <div class="detail-box">
          <div class="figure-label caps">Version</div>
          <div class="mono accent" data-testid="version">v{version}</div>
          <div>
            <button class="outline" {...heldWhile(checking || installing, check, checking)}>
              <Icon name="refresh" size={12} class={checking ? "spin" : ""} /> {checking ? "Checking…" : "Check for updates"}
            </button>
          </div>
          {message ? <div class="sub" data-testid="about-message">{message}</div> : null}
          {error ? <div class="sub tone-danger" role="alert" data-testid="about-error">{error}</div> : null}
          {refusal ? <div class="sub tone-warning" data-testid="about-refusal">This update cannot be installed: {refusal}</div> : null}
          {offerInstall ? (
            <div>
              <button class="primary" {...heldWhile(installing, install)}>
                {installing ? "Installing…" : "Download & install"}
              </button>
            </div>
          ) : null}
        </div>
        <div class="detail-box">
          <div class="figure-label caps">Developer</div>
          <div>{DEVELOPER}</div>
          <div class="sub">All rights reserved. Pelvorn and its icon are the developer's own.</div>
          <div class="sub">© {new Date().getFullYear()} {DEVELOPER}</div>
        </div>
      </div>
    </div>
  );
}
