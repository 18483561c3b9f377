// A widget window's page: the frame of its kind around the kind's view.
import type { JSX } from "preact";
import type { WidgetKind } from "../bridge/types";
import { AlertsWidget, AppsWidget, DnsWidget, GraphWidget, NetworkWidget, SecurityWidget, SystemWidget, TrafficWidget } from "./views";
import { IpGlobeWidget } from "./IpGlobe";
import { WidgetFrame } from "./WidgetFrame";
import { WorldMapWidget } from "./WorldMapWidget";

const VIEWS: Readonly<Record<WidgetKind, () => JSX.Element>> = {
  traffic: TrafficWidget,
  graph: GraphWidget,
  apps: AppsWidget,
  network: NetworkWidget,
  security: SecurityWidget,
  system: SystemWidget,
  dns: DnsWidget,
  alerts: AlertsWidget,
  worldmap: WorldMapWidget,
  ipglobe: IpGlobeWidget,
};

export function WidgetApp({ kind }: { kind: WidgetKind }) {
  const View = VIEWS[kind];
  return <WidgetFrame kind={kind}>{View ? <View /> : null}</WidgetFrame>;
}
