// The detail panels' digital-signature section.
import type { SignatureInfo, SignatureStatus } from "../bridge/types";
import { signatureLabel, signatureTone } from "../format";
import { DetailRow, DetailSection } from "./DetailPanel";
import { Name } from "./Name";

export const SIGNATURE_NOTE =
  "Authenticode via WinVerifyTrust. Publisher from Version Info CompanyName. Cached by path + size/mtime. Online revocation is not checked in this MVP.";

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
  return (
    <DetailSection title="Digital signature">
      <DetailRow label="Status" value={signatureLabel(status)} tone={signatureTone(status)} />
      <DetailRow label="Publisher" value={<Name value={publisher} />} />
      {subject && subject !== signature?.publisher?.trim() ? (
        <DetailRow label="Subject" value={<Name value={subject} />} tone="muted" />
      ) : null}
      <p class="detail-note">{SIGNATURE_NOTE}</p>
    </DetailSection>
  );
}
