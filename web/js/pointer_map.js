// Where a pointer on the page lands on the shared screen. The picture is
// drawn scaled to its box with its aspect kept (letterboxed), so a position
// is first taken into picture pixels and then sent as the fractions the
// agent expects (0 = left or top edge, 1 = right or bottom edge).

// The rectangle the picture of w x h occupies inside a box of boxW x boxH.
export function fitPicture(boxW, boxH, w, h) {
  const scale = Math.min(boxW / w, boxH / h);
  const dw = w * scale;
  const dh = h * scale;
  return { left: (boxW - dw) / 2, top: (boxH - dh) / 2, width: dw, height: dh, scale };
}

// The fraction for picture pixel p of a picture n pixels wide. The agent
// lands on trunc((screen - 1) * f); aiming at the pixel's centre over
// n - 0.5 lands exactly on p when the picture is the screen, and inside the
// block of p when the agent shrank the screen by a whole factor.
export function pixelFraction(p, n) {
  const q = Math.min(Math.max(Math.floor(p), 0), n - 1);
  return (q + 0.5) / (n - 0.5);
}

// Fractions for a point (px, py) relative to the box's top-left corner, or
// null when it falls on the bars beside the picture. With clamp set, a point
// outside is pulled to the nearest edge (for releasing a dragged button).
export function pointerPosition(px, py, boxW, boxH, w, h, clamp = false) {
  if (!(w > 0 && h > 0 && boxW > 0 && boxH > 0)) return null;
  const fit = fitPicture(boxW, boxH, w, h);
  const u = (px - fit.left) / fit.scale;
  const v = (py - fit.top) / fit.scale;
  const inside = u >= 0 && u < w && v >= 0 && v < h;
  if (!inside && !clamp) return null;
  return { x: pixelFraction(u, w), y: pixelFraction(v, h) };
}
