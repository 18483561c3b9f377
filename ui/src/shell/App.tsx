import type { JSX } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { AnswerLine, AnswerLineProvider } from "../components/Feedback";
import { AboutPage } from "../pages/About";
import { AlertsPage } from "../pages/Alerts";
import { ApplicationsPage } from "../pages/Applications";
import { ConnectionsPage } from "../pages/Connections";
import { DashboardPage } from "../pages/Dashboard";
import { DnsPage } from "../pages/Dns";
import { FirewallPage } from "../pages/Firewall";
import { SettingsPage } from "../pages/Settings";
import { ThreatsPage } from "../pages/Threats";
import { TrafficPage } from "../pages/Traffic";
import { WidgetsPage } from "../pages/Widgets";
import { WorldMapPage } from "../pages/WorldMap";
import { NotificationDetailRouter } from "./NotificationDetailRouter";
import { PageHeader } from "./PageHeader";
import { pageTitle, routeFor } from "./routes";
import { useHashRoute } from "./router";
import { Sidebar } from "./Sidebar";
import { TitleBar } from "./TitleBar";
import { UpdateGate } from "./UpdateGate";
import { useUnreadAlertCount } from "./useUnreadAlertCount";

type Page = (props: { query: URLSearchParams }) => JSX.Element;
const PAGES: Readonly<Record<string, Page>> = {
  "/": DashboardPage,
  "/traffic": TrafficPage,
  "/applications": ApplicationsPage,
  "/connections": ConnectionsPage,
  "/dns": DnsPage,
  "/world-map": WorldMapPage,
  "/firewall": FirewallPage,
  "/alerts": AlertsPage,
  "/threats": ThreatsPage,
  "/widgets": WidgetsPage,
  "/about": AboutPage,
  "/settings": SettingsPage,
};

function Shell({ path, query }: { path: string; query: URLSearchParams }) {
  const PageView = PAGES[path];
  const unread = useUnreadAlertCount();
  const { title, subtitle } = pageTitle(path);
  const answers = routeFor(path)?.answers === true;
  const [line, setLine] = useState<HTMLElement | null>(null);
  // One scroll box serves every page: each opens at its top, as a page loaded afresh does.
  const area = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (area.current) area.current.scrollTop = 0;
  }, [path]);
  return (
    <div class="app-frame">
      <TitleBar />
      <div class="app-body">
        <Sidebar path={path} unread={unread} />
        <main class="page-column">
          <PageHeader title={title} subtitle={subtitle} />
          {answers ? <AnswerLine onMount={setLine} /> : null}
          <div class="page-area" data-page={path} ref={area}>
            <AnswerLineProvider line={answers ? line : null}>
              {/* Keyed by path: a page comes back fresh after navigation. */}
              {PageView ? <PageView key={path} query={query} /> : null}
            </AnswerLineProvider>
          </div>
        </main>
      </div>
    </div>
  );
}

/** The main window's application: the update gate around the shell. */
export function MainApp({ onSettled }: { onSettled?: () => void }) {
  // Read outside the gate, so that an unknown path is replaced at once.
  const { path, query } = useHashRoute();
  return (
    <>
      <NotificationDetailRouter />
      <UpdateGate onSettled={onSettled}>
        <Shell path={path} query={query} />
      </UpdateGate>
    </>
  );
}
