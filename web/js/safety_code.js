// The ten-digit code both people compare before anything is shown or
// controlled. Every byte of the recipe matters: the agent derives the same
// code from the same two descriptions, and a difference means someone sits
// between the two ends.

const label = 'TOLVANE-SAFETY-V1';
const prefix = 'a=fingerprint:sha-256 ';

function fingerprintChar(c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c === ':';
}

// The first sha-256 fingerprint of an SDP, upper-cased, or "" when there is
// none. Other hash functions never count; "sha-256" must be lower case.
export function fingerprint(sdp) {
  for (let at = sdp.indexOf(prefix); at !== -1; at = sdp.indexOf(prefix, at + 1)) {
    const begin = at + prefix.length;
    let end = begin;
    while (end < sdp.length && fingerprintChar(sdp[end])) end++;
    if (end > begin) return sdp.slice(begin, end).toUpperCase();
  }
  return '';
}

// "ddddd ddddd" from the offer's fingerprint, then the answer's, or "" when
// either description has none.
export async function safetyCode(offerSdp, answerSdp, subtle = globalThis.crypto.subtle) {
  const fo = fingerprint(offerSdp);
  const fa = fingerprint(answerSdp);
  if (!fo || !fa) return '';
  const input = new TextEncoder().encode(label + fo + '|' + fa);
  const d = new Uint8Array(await subtle.digest('SHA-256', input));
  // Five bytes are below 2^40, well inside a double's exact range.
  const n = d[0] * 2 ** 32 + d[1] * 2 ** 24 + d[2] * 2 ** 16 + d[3] * 2 ** 8 + d[4];
  const digits = String(n % 1e10).padStart(10, '0');
  return digits.slice(0, 5) + ' ' + digits.slice(5);
}
