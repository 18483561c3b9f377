import { NotificationDetailRouter } from "./NotificationDetailRouter";
import { PageHeader } from "./PageHeader";
import { pageTitle } from "./routes";
import { useHashRoute } from "./router";
import { Sidebar } from "./Sidebar";
import { TitleBar } from "./TitleBar";
import { UpdateGate } from "./UpdateGate";
import { useUnreadAlertCount } from "./useUnreadAlertCount";

function Shell({ path }: { path: string }) {
  const unread = useUnreadAlertCount();
  const { title, subtitle } = pageTitle(path);
  return (
    <div class="app-frame">
      <TitleBar />
      <div class="app-body">
        <Sidebar path={path} unread={unread} />
        <main class="page-column">
          <PageHeader title={title} subtitle={subtitle} />
          {/* Each page fills this area once it is built. */}
          <div class="page-area" data-page={path} />
        </main>
      </div>
    </div>
  );
}

/** The main window's application: the update gate around the shell. */
export function MainApp({ onSettled }: { onSettled?: () => void }) {
  // Read outside the gate, so that an unknown path is replaced at once.
  const { path } = useHashRoute();
  return (
    <>
      <NotificationDetailRouter />
      <UpdateGate onSettled={onSettled}>
        <Shell path={path} />
      </UpdateGate>
    </>
  );
}
