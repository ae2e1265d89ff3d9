// The pairing URL as a QR code on a white tile, drawn on the page.

import { useEffect, useRef, useState } from "react";
import QRCode from "qrcode";

const SIZE = 132;

export function PairingQr({ url }: { url: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [failed, setFailed] = useState("");
  useEffect(() => {
    if (!canvas.current) return;
    QRCode.toCanvas(canvas.current, url, { width: SIZE, margin: 0, errorCorrectionLevel: "M" }).then(
      () => setFailed(""),
      (e: unknown) => setFailed(String(e)),
    );
  }, [url]);
  return (
    <div className="pairing-qr">
      <canvas ref={canvas} width={SIZE} height={SIZE} aria-label="Pairing QR code" />
      {failed && <div className="setting-hint err">{failed}</div>}
    </div>
  );
}
