// The pairing URL as a QR code on a white tile, drawn on the page.

import { errorText } from "../core";
import { useEffect, useRef, useState } from "react";
import QRCode from "qrcode";
import "../styles/forms.css";

const SIZE = 132;
// Two white modules inside the code plus the tile's 8 px padding give a
// phone camera about the four-module quiet zone scanners expect.
const QUIET_MODULES = 2;

export function PairingQr({
  url,
  size = SIZE,
  className = "pairing-qr",
  label = "Pairing QR code",
}: {
  url: string;
  size?: number;
  className?: string;
  label?: string;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [failed, setFailed] = useState("");
  useEffect(() => {
    if (!canvas.current) return;
    QRCode.toCanvas(canvas.current, url, { width: size, margin: QUIET_MODULES, errorCorrectionLevel: "M" }).then(
      () => setFailed(""),
      (e: unknown) => setFailed(errorText(e)),
    );
  }, [url, size]);
  return (
    <div className={className}>
      <canvas ref={canvas} width={size} height={size} aria-label={label} />
      {failed && <div className="setting-hint err">{failed}</div>}
    </div>
  );
}
