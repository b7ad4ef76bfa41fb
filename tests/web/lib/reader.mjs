// A keyboard-wedge code reader for a page whose clock is the machine's own (opened without a test
// clock). Each key enters through the browser's own input path stamped with the moment a reader
// sends it, a few milliseconds apart; a code's keys are all handed to the browser at once, so the
// page handles them whenever it gets round to them, as it does a real reader's.

const sessions = new WeakMap();
async function session(page) {
  let s = sessions.get(page);
  if (!s) {
    s = page.context().newCDPSession(page);
    sessions.set(page, s);
  }
  return s;
}

function keyEvent(ch) {
  if (ch === "\n") return { key: "Enter", code: "Enter", text: "\r", unmodifiedText: "\r", windowsVirtualKeyCode: 13 };
  const up = ch.toUpperCase();
  const vk = /[A-Z0-9]/.test(up) ? up.charCodeAt(0) : ch === "-" ? 189 : 0;
  return { key: ch, text: ch, unmodifiedText: ch, windowsVirtualKeyCode: vk };
}

// Sends `keys` ("\n" is Enter) stamped `gapMs` apart from now; resolves once the browser took them.
// `pauses` maps a key's index to extra milliseconds before it (two reads in a row).
export async function readerKeys(page, keys, { gapMs = 8, pauses = {} } = {}) {
  const s = await session(page);
  let at = Date.now();
  const sent = [];
  [...keys].forEach((ch, i) => {
    at += (i ? gapMs : 0) + (pauses[i] || 0);
    const ev = keyEvent(ch);
    const timestamp = at / 1000;
    sent.push(s.send("Input.dispatchKeyEvent", Object.assign({ type: "keyDown", timestamp }, ev)));
    sent.push(s.send("Input.dispatchKeyEvent", { type: "keyUp", key: ev.key, code: ev.code, windowsVirtualKeyCode: ev.windowsVirtualKeyCode, timestamp }));
  });
  await Promise.all(sent);
}

// Holds the page's main thread for `ms` when its `nth` key from now (1-based) arrives, before the
// page's own handlers see that key: a long task in the middle of a burst.
export async function longTaskAtKey(page, nth, ms) {
  await page.evaluate(
    ({ nth, ms }) => {
      let n = 0;
      const hold = () => {
        if (++n !== nth) return;
        window.removeEventListener("keydown", hold, true);
        const end = performance.now() + ms;
        while (performance.now() < end) {
          /* busy */
        }
      };
      window.addEventListener("keydown", hold, true);
    },
    { nth, ms }
  );
}
