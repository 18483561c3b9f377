// The detail panels' digital-signature section.
import type { SignatureInfo, SignatureStatus } from "../bridge/types";
import { signatureLabel, signatureTone } from "../format";
import { usePlatformTerms } from "../platform";
import { DetailRow, DetailSection } from "./DetailPanel";
import { Name } from "./Name";

export function signaturePublisher(sig: SignatureInfo | null | undefined, status: string, loading: boolean): string {
  const publisher = sig?.publisher?.trim();
  if (publisher) return publisher;
  const subject = sig?.subject?.trim();
  if (subject) return subject;
  if (status === "unsigned") return "—";
  if (loading) return "…";
  return "Unknown";
}

export function SignatureCard({ signature, loading }: { signature: SignatureInfo | null | undefined; loading: boolean }) {
  const status: SignatureStatus | string = signature?.status ?? (loading ? "pending" : "unknown");
  const publisher = signaturePublisher(signature, status, loading);
  const subject = signature?.subject?.trim();
  const terms = usePlatformTerms();
  return (
    <DetailSection title="Digital signature">
      <DetailRow label="Status" value={signatureLabel(status)} tone={signatureTone(status)} />
      <DetailRow label="Publisher" value={<Name value={publisher} />} />
      {subject && subject !== signature?.publisher?.trim() ? (
        <DetailRow label="Subject" value={<Name value={subject} />} tone="muted" />
      ) : null}
      <p class="detail-note">{terms.signatureNote}</p>
    </DetailSection>
  );
}
