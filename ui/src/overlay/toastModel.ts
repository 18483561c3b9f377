// The toast stack of the overlay window: which cards exist, how long each
// lives, how they enter, leave and queue up to leave, and the count and
// height the native side sizes the window to. Plain state with timers; the
// view draws it and calls in on pointer and button events.

import * as cmd from "../bridge/commands";
import type { NotificationDetail, PendingAsk, SecurityAlert } from "../bridge/types";
import { visibleText } from "../visible";

export const TOAST_LIFE_MS = 16_000;
export const VISIBLE_LIMIT = 4;
export const SLOT_PX = 142;
export const CARD_PX = 132;
export const EXTRA_PX = 12;
export const EXIT_MS = 560;
export const ENTER_MS = 560;
export const STAGGER_MS = 150;
export const HOVER_GRACE_MS = 350;
export const BATCH_DELAY_MS = 180;
export const ASK_AGE_LIMIT_MS = 600_000;
export const ALERT_AGE_LIMIT_MS = 1_800_000;
export const OVERLAY_HEIGHT_PX = (VISIBLE_LIMIT - 1) * SLOT_PX + CARD_PX + EXTRA_PX; // 570

export type ToastRecord = { kind: "alert"; alert: SecurityAlert } | { kind: "ask"; ask: PendingAsk };

export type ToastItem = ToastRecord & {
  key: string;
  shownAt: number;
  order: number;
  exiting: boolean;
  enterIndex: number;
  exitBottomPx: number;
};

const text = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : String(v));
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function alertRecord(alert: SecurityAlert): ToastRecord {
  return { kind: "alert", alert };
}
export function askRecord(ask: PendingAsk): ToastRecord {
  return { kind: "ask", ask };
}

/** An alert's key is its id; an ask's is "ask:" + its id, so the two never meet. */
export function keyOf(r: ToastRecord): string {
  return r.kind === "alert" ? r.alert.id : `ask:${r.ask.id}`;
}
function timestampOf(r: ToastRecord): number {
  return (r.kind === "alert" ? num(r.alert.timestamp) : num(r.ask.timestamp)) ?? 0;
}

/** Allow and Block apply to asks and to alerts about a connection, an ask or a security finding. */
export function isActionable(r: ToastRecord): boolean {
  if (r.kind === "ask") return true;
  return r.alert.category === "connection" || r.alert.category === "ask" || r.alert.category === "security";
}
export function isAskLike(r: ToastRecord): boolean {
  return r.kind === "ask" || r.alert.category === "ask";
}

export function cardTexts(r: ToastRecord): { title: string; detail: string; domain: string | null } {
  if (r.kind === "ask") {
    // Built here from the ask's raw fields, so made visible here (an
    // alert's title and detail come made visible from the native side).
    const a = r.ask;
    const name = visibleText(text(a.processName));
    return {
      title: `Allow ${name}?`,
      detail: `${name} \u2192 ${visibleText(text(a.remoteIp))}:${text(a.remotePort)} (${visibleText(text(a.protocol))})`,
      domain: null,
    };
  }
  return { title: r.alert.title, detail: r.alert.detail, domain: r.alert.domain || null };
}

/**
 * A detail that names a program and where it connects, split before its last
 * arrow, so a long name is cut and the endpoint always shows; none for any
 * other detail.
 */
export function detailParts(detail: string): { who: string; where: string } | null {
  const at = detail.lastIndexOf(" \u2192 ");
  if (at <= 0) return null;
  return { who: detail.slice(0, at), where: detail.slice(at) };
}

export function detailOf(r: ToastRecord): NotificationDetail {
  if (r.kind === "ask") {
    const a = r.ask;
    return {
      alertId: null,
      askId: a.id,
      connectionId: null,
      processName: typeof a.processName === "string" ? a.processName : null,
      remoteIp: typeof a.remoteIp === "string" ? a.remoteIp : null,
      remotePort: num(a.remotePort),
      domain: null,
    };
  }
  const a = r.alert;
  return {
    alertId: a.id,
    askId: a.askId ?? null,
    connectionId: a.connectionId ?? null,
    processName: a.processName ?? null,
    remoteIp: a.remoteIp ?? null,
    remotePort: a.remotePort ?? null,
    domain: a.domain ?? null,
  };
}

type Timer = ReturnType<typeof setTimeout>;

export class ToastModel {
  items: ToastItem[] = [];
  entering = new Set<string>();
  busyKey: string | null = null;
  hoveredKey: string | null = null;
  loaded = false;
  enabled = true;

  private queue: string[] = [];
  private exitTimers = new Map<string, Timer>();
  private enterTimers = new Map<string, Timer>();
  private lifeTimers = new Map<string, Timer>();
  private pending: ToastRecord[][] = [];
  private batchTimer: Timer | null = null;
  private lifeSignature = "";
  private lastHovered: string | null = null;
  private syncSignature = "";
  private closed = false;

  constructor(private readonly redraw: () => void) {}

  /** The cards oldest first: by appearance, then by order. */
  sorted(): ToastItem[] {
    return [...this.items].sort((a, b) => a.shownAt - b.shownAt || a.order - b.order);
  }
  visible(): ToastItem[] {
    return this.sorted().filter((i) => !i.exiting);
  }
  /** Distance of the card's bottom from the overlay's bottom. */
  bottomOf(item: ToastItem): number {
    if (item.exiting) return item.exitBottomPx;
    return Math.max(0, this.visible().findIndex((i) => i.key === item.key)) * SLOT_PX;
  }
  height(): number {
    return this.enabled && this.items.length > 0 ? OVERLAY_HEIGHT_PX : 0;
  }

  async start(): Promise<void> {
    let on: boolean;
    try {
      on = await cmd.getNotificationsEnabled();
    } catch {
      // stays on, with nothing loaded
      return this.finishLoad();
    }
    if (this.closed) return;
    if (!on) {
      this.switchOff();
      return this.finishLoad();
    }
    try {
      const asks = await cmd.listPendingFirewallAsks(20);
      if (this.closed) return;
      const now = Date.now();
      this.arrive(asks.filter((a) => now - (num(a.timestamp) ?? 0) < ASK_AGE_LIMIT_MS).map(askRecord));
      try {
        const alerts = await cmd.listSecurityAlerts({ limit: 4, unreadOnly: true });
        if (this.closed) return;
        const later = Date.now();
        this.arrive(alerts.filter((a) => later - a.timestamp < ALERT_AGE_LIMIT_MS).map(alertRecord));
      } catch {
        // the alerts are skipped
      }
    } catch {
      // no asks: the alerts are skipped too
    }
    this.finishLoad();
  }

  private finishLoad(): void {
    if (this.closed) return;
    this.loaded = true;
    this.changed();
  }

  /** Arrivals from an event or the start lists; dropped while off. */
  arrive(records: ToastRecord[]): void {
    if (!this.enabled || records.length === 0) return;
    this.pending.push(records);
    if (this.batchTimer !== null) clearTimeout(this.batchTimer);
    this.batchTimer = setTimeout(() => {
      this.batchTimer = null;
      const all = this.pending.flat();
      this.pending = [];
      this.merge(all);
    }, BATCH_DELAY_MS);
  }

  private merge(arrivals: ToastRecord[]): void {
    const now = Date.now();
    const sorted = [...arrivals].sort((a, b) => timestampOf(a) - timestampOf(b));
    const known = new Set(this.items.map((i) => i.key));
    const added: ToastItem[] = [];
    let order = this.items.reduce((m, i) => Math.max(m, i.order), 0);
    for (const r of sorted) {
      const key = keyOf(r);
      if (known.has(key)) continue;
      known.add(key);
      const item: ToastItem = {
        ...r,
        key,
        shownAt: now + added.length,
        order: ++order,
        exiting: false,
        enterIndex: added.length,
        exitBottomPx: 0,
      };
      added.push(item);
      this.items.push(item);
    }
    // Too many on screen: the oldest leaves with its animation, any
    // further ones go at once.
    const chosen = new Set<string>();
    while (this.visible().filter((i) => !chosen.has(i.key)).length > VISIBLE_LIMIT) {
      const oldest = this.visible().find((i) => i.key !== this.hoveredKey && !chosen.has(i.key));
      if (!oldest) break;
      if (chosen.size === 0) {
        this.dismiss(oldest.key, false);
      } else {
        this.removeNow(oldest.key);
      }
      chosen.add(oldest.key);
    }
    for (const item of added) {
      this.entering.add(item.key);
      this.enterTimers.set(
        item.key,
        setTimeout(() => this.enterEnded(item.key), ENTER_MS + item.enterIndex * STAGGER_MS + 120),
      );
    }
    this.changed();
  }

  enterEnded(key: string): void {
    const t = this.enterTimers.get(key);
    if (t !== undefined) clearTimeout(t);
    this.enterTimers.delete(key);
    if (this.entering.delete(key)) this.redraw();
  }

  private removeNow(key: string): void {
    this.items = this.items.filter((i) => i.key !== key);
    this.queue = this.queue.filter((k) => k !== key);
    this.entering.delete(key);
    const t = this.enterTimers.get(key);
    if (t !== undefined) clearTimeout(t);
    this.enterTimers.delete(key);
  }

  /** Starts a card's exit; forced (the cross, Allow, Block) skips the queue and the hover. */
  dismiss(key: string, forced: boolean): void {
    const item = this.items.find((i) => i.key === key);
    if (!item || item.exiting || this.exitTimers.has(key)) return;
    if (!forced && (this.hoveredKey === key || this.queue.includes(key))) return;
    if (forced) {
      this.queue = this.queue.filter((k) => k !== key);
    } else if (this.items.some((i) => i.exiting)) {
      this.queue.push(key);
      return;
    }
    this.beginExit(item);
    this.changed();
  }

  private beginExit(item: ToastItem): void {
    item.exitBottomPx = this.bottomOf(item);
    item.exiting = true;
    this.exitTimers.set(
      item.key,
      setTimeout(() => this.exitEnded(item.key), EXIT_MS),
    );
  }

  private exitEnded(key: string): void {
    this.exitTimers.delete(key);
    this.removeNow(key);
    while (this.queue.length > 0) {
      const next = this.queue.shift()!;
      if (next === this.hoveredKey) continue;
      const item = this.items.find((i) => i.key === next);
      if (!item || item.exiting) continue;
      this.beginExit(item);
      break;
    }
    this.changed();
  }

  hover(key: string): void {
    if (this.hoveredKey === key) return;
    this.hoveredKey = key;
    this.changed();
  }
  unhover(key: string): void {
    if (this.hoveredKey !== key) return;
    this.hoveredKey = null;
    this.changed();
  }

  async act(item: ToastItem, allow: boolean): Promise<void> {
    if (this.busyKey !== null) return;
    this.busyKey = item.key;
    this.redraw();
    try {
      if (item.kind === "ask") {
        await cmd.respondFirewallAsk(item.ask.id, allow, false);
      } else {
        const a = item.alert;
        if (a.askId) {
          await cmd.respondFirewallAsk(a.askId, allow, false);
        } else if (a.processName) {
          const action = allow ? "allow" : "block";
          await cmd.setAppFirewallRule({
            processName: a.processName,
            executablePath: a.executablePath ?? null,
            inbound: action,
            outbound: action,
            elevateIfNeeded: false,
          });
        }
        await cmd.markSecurityAlertRead(a.id);
      }
      if (!this.closed) this.dismiss(item.key, true);
    } catch {
      // the card stays
    } finally {
      this.busyKey = null;
      if (!this.closed) this.redraw();
    }
  }

  open(item: ToastItem): void {
    cmd.openNotificationDetail(detailOf(item)).catch(() => {});
  }

  setEnabled(on: boolean): void {
    if (on) {
      this.enabled = true;
      this.changed();
    } else {
      this.switchOff();
    }
  }

  private switchOff(): void {
    this.enabled = false;
    this.clearTimers();
    this.queue = [];
    this.pending = [];
    this.items = [];
    this.entering.clear();
    this.hoveredKey = null;
    this.changed();
  }

  private clearTimers(): void {
    for (const t of [...this.exitTimers.values(), ...this.enterTimers.values(), ...this.lifeTimers.values()]) {
      clearTimeout(t);
    }
    this.exitTimers.clear();
    this.enterTimers.clear();
    this.lifeTimers.clear();
    if (this.batchTimer !== null) clearTimeout(this.batchTimer);
    this.batchTimer = null;
  }

  close(): void {
    this.closed = true;
    this.clearTimers();
  }

  /** After every change: life timers when the shown set or the hover moved, the overlay's size, a redraw. */
  private changed(): void {
    if (this.closed) return;
    const visible = this.visible();
    const lives = `${visible.map((i) => i.key).join("\n")}|${this.hoveredKey ?? ""}`;
    if (lives !== this.lifeSignature) {
      this.lifeSignature = lives;
      this.resetLives(visible);
    }
    this.syncOverlay();
    this.redraw();
  }

  private resetLives(visible: ToastItem[]): void {
    for (const t of this.lifeTimers.values()) clearTimeout(t);
    this.lifeTimers.clear();
    const now = Date.now();
    const wasHovered = this.lastHovered;
    this.lastHovered = this.hoveredKey;
    for (const item of visible) {
      if (item.key === this.hoveredKey) continue;
      let left = TOAST_LIFE_MS - (now - item.shownAt);
      if (left <= 0) left = item.key === wasHovered ? HOVER_GRACE_MS : 0;
      this.lifeTimers.set(
        item.key,
        setTimeout(() => {
          this.lifeTimers.delete(item.key);
          this.dismiss(item.key, false);
        }, left),
      );
    }
  }

  private syncOverlay(): void {
    const count = this.items.length;
    const signature = `${this.enabled}:${this.loaded}:${count}`;
    if (signature === this.syncSignature) return;
    this.syncSignature = signature;
    let call: Promise<void> | null = null;
    if (!this.enabled || (this.loaded && count === 0)) {
      call = cmd.syncNotificationOverlay(0, null);
    } else if (count > 0) {
      call = cmd.syncNotificationOverlay(count, OVERLAY_HEIGHT_PX);
    }
    call?.catch(() => {});
  }
}
