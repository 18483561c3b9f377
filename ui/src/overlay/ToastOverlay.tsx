// The overlay window's view: pushed alerts and asks as a short stack of
// cards along the bottom, Allow / Block straight from a card, and a click
// that opens the record in the main window.

import { useEffect, useReducer, useRef } from "preact/hooks";
import { useEvent } from "../bridge/events";
import { windowIsOpaque } from "../bridge/native";
import { heldWhile } from "../components/busy";
import { Name, Shown } from "../components/Name";
import { Icon } from "../shell/icons";
import { visibleText } from "../visible";
import "./overlay.css";
import {
  alertRecord,
  askRecord,
  cardTexts,
  detailParts,
  isActionable,
  isAskLike,
  ToastModel,
  type ToastItem,
} from "./toastModel";

// The detail in at most two lines; a program and its endpoint each keep a
// line of their own when they do not share one, the name cut first.
function ToastDetail({ text }: { text: string }) {
  const parts = detailParts(text);
  if (!parts) {
    return (
      <div class="pelvorn-toast-detail">
        <Shown text={text} />
      </div>
    );
  }
  return (
    <div class="pelvorn-toast-detail split" title={text}>
      <span class="pelvorn-toast-who">
        <Shown text={parts.who} />
      </span>
      <span class="pelvorn-toast-where">
        <Shown text={parts.where} />
      </span>
    </div>
  );
}

/** Makes the page itself see-through and without a context menu while the view is shown. */
function useTransparentDocument(): void {
  useEffect(() => {
    const html = document.documentElement;
    const root = document.getElementById("root");
    const parts = [html, document.body, root].filter((e): e is HTMLElement => !!e);
    const before = parts.map((e) => e.style.background);
    const hadClass = html.classList.contains("pelvorn-overlay");
    html.classList.add("pelvorn-overlay");
    for (const e of parts) e.style.background = "transparent";
    const noMenu = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", noMenu);
    return () => {
      if (!hadClass) html.classList.remove("pelvorn-overlay");
      parts.forEach((e, i) => (e.style.background = before[i]));
      document.removeEventListener("contextmenu", noMenu);
    };
  }, []);
}

function Card({ model, item, index }: { model: ToastModel; item: ToastItem; index: number }) {
  const texts = cardTexts(item);
  const hovered = model.hoveredKey === item.key;
  const askLike = isAskLike(item);
  const showActions = isActionable(item) && !item.exiting && (hovered || askLike);
  const busy = model.busyKey === item.key;
  const classes = ["pelvorn-toast-card"];
  if (model.entering.has(item.key)) classes.push("pelvorn-toast-card--enter");
  if (item.exiting) classes.push("pelvorn-toast-card--exit");
  if (hovered) classes.push("pelvorn-toast-card--paused");
  const z = hovered ? 30 : item.exiting ? 4 : 10 + index;
  const stop = (e: Event) => e.stopPropagation();
  return (
    <div
      class={classes.join(" ")}
      data-key={item.key}
      style={{
        translate: `0 ${-model.bottomOf(item)}px`,
        zIndex: z,
        animationDelay: model.entering.has(item.key) ? `${item.enterIndex * 150}ms` : undefined,
      }}
      // A click anywhere on the card opens it; the keyboard has the title's button.
      onClick={() => model.open(item)}
      onMouseEnter={() => model.hover(item.key)}
      onMouseLeave={() => model.unhover(item.key)}
      // The keyboard reaches Allow and Block as the pointer does: focus on the
      // card or inside it counts as hovering until the focus leaves the card.
      onFocusCapture={() => model.hover(item.key)}
      onBlurCapture={(e) => {
        const next = e.relatedTarget;
        if (!(next instanceof Node && e.currentTarget.contains(next))) model.unhover(item.key);
      }}
      onAnimationEnd={(e) => {
        if (e.target === e.currentTarget && model.entering.has(item.key)) model.enterEnded(item.key);
      }}
    >
      <div class="pelvorn-toast-main">
        <span class={`pelvorn-toast-icon ${askLike ? "tone-warning" : "accent"}`}>
          <Icon name={askLike ? "shieldQuestion" : "shieldAlert"} size={18} />
        </span>
        <div class="pelvorn-toast-texts">
          <button
            class="pelvorn-toast-title"
            tabIndex={item.exiting ? -1 : 0}
            onClick={(e) => {
              stop(e);
              model.open(item);
            }}
          >
            <Shown text={texts.title} />
          </button>
          <ToastDetail text={texts.detail} />
          {texts.domain && (
            <div class="pelvorn-toast-domain" title={visibleText(texts.domain)}>
              <Name value={texts.domain} />
            </div>
          )}
        </div>
        <button
          class="pelvorn-toast-dismiss"
          aria-label="Dismiss"
          disabled={item.exiting}
          onClick={(e) => {
            stop(e);
            model.dismiss(item.key, true);
          }}
        >
          <Icon name="x" size={14} />
        </button>
      </div>
      <div class="pelvorn-toast-actions" onClick={stop}>
        {showActions ? (
          <>
            <button class="pelvorn-toast-block" {...heldWhile(busy, () => model.act(item, false))}>
              Block
            </button>
            <button class="pelvorn-toast-allow" {...heldWhile(busy, () => model.act(item, true))}>
              Allow
            </button>
          </>
        ) : (
          <span class="pelvorn-toast-hint">{isActionable(item) ? "Hover for Allow / Block · Click for details" : "Click for details"}</span>
        )}
      </div>
    </div>
  );
}

/** `onSettled` runs once the view listens to its events and its first load is done. */
export function ToastOverlay({ onSettled }: { onSettled?: () => void } = {}) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const modelRef = useRef<ToastModel | null>(null);
  if (!modelRef.current) modelRef.current = new ToastModel(() => redraw(0), windowIsOpaque());
  const model = modelRef.current;
  useTransparentDocument();

  useEvent("security-alert", (alerts) => model.raised((alerts ?? []).map(alertRecord)));
  useEvent("firewall-ask-pending", (asks) => model.raised((asks ?? []).map(askRecord)));
  useEvent("notifications-enabled-changed", (on) => model.setEnabled(on === true));

  // Declared after the event hooks, so the subscriptions are in place first.
  useEffect(() => {
    void model.start().then(() => onSettled?.());
    return () => model.close();
  }, [model]);

  if (!model.enabled) return null;
  const visible = model.visible();
  return (
    <div class="pelvorn-toast-anchor" style={{ height: `${model.height()}px` }} aria-live="polite">
      {model.sorted().map((item) => (
        <Card key={item.key} model={model} item={item} index={Math.max(0, visible.indexOf(item))} />
      ))}
    </div>
  );
}
