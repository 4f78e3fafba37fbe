// How much one page may make the extension send to the host. A page's own
// script can raise trusted events too (it may call focus() or
// requestSubmit() in a loop), and every such event carries the page's whole
// XML; these bounds keep a hostile page from flooding the host and the
// password manager behind it. Loaded by the worker and by the content script.
'use strict';

// Page events ("DocumentComplete", "ElementFocused", "BeforeSubmit") of one
// tab: at most PAGE_EVENT_BURST at once, then PAGE_EVENTS_PER_SECOND a second.
// A person moving through a login form with the keyboard makes a few focus
// changes a second; a burst of 10 covers a page load followed by a quick run
// through its fields. Events beyond it are dropped, not queued.
const PAGE_EVENT_BURST = 10;
const PAGE_EVENTS_PER_SECOND = 5;

// The text of one frame, counted in UTF-16 code units over its string
// members: at most 10 Mi. The XML of the heaviest real pages is a few MiB,
// which the host handles quickly (it is measured up to 16 MiB frames). JSON
// writes a code unit in at most 6 bytes (a control character or a lone
// surrogate becomes \uXXXX), so a frame within the bound is at most 60 MiB
// on the wire, below the 64 MiB that Chromium lets an extension send a host:
// above that the send fails, and a page could make it fail at will.
const MAX_FRAME_UNITS = 10 * 1024 * 1024;

// The UTF-16 code units of a message's string members (nested ones too).
function frameUnits(message) {
  let units = 0;
  for (const value of Object.values(message)) {
    if (typeof value === 'string') {
      units += value.length;
    } else if (value && typeof value === 'object') {
      units += frameUnits(value);
    }
  }
  return units;
}

// A token bucket for each source (a tab, or the one page a content script
// serves).
class PageEventBudget {
  constructor(now = Date.now, burst = PAGE_EVENT_BURST, perSecond = PAGE_EVENTS_PER_SECOND) {
    this.now = now;
    this.burst = burst;
    this.perSecond = perSecond;
    this.sources = new Map();  // source -> {tokens, at}
  }

  // True when the source may send one more event now (and counts it).
  take(source) {
    const now = this.now();
    const bucket = this.sources.get(source) || {tokens: this.burst, at: now};
    bucket.tokens = Math.min(this.burst, bucket.tokens + Math.max(0, now - bucket.at) * this.perSecond / 1000);
    bucket.at = now;
    this.sources.set(source, bucket);
    if (bucket.tokens < 1) return false;
    bucket.tokens -= 1;
    return true;
  }

  forget(source) {
    this.sources.delete(source);
  }
}

if (typeof module !== 'undefined') {
  module.exports = {PageEventBudget, frameUnits, MAX_FRAME_UNITS, PAGE_EVENT_BURST, PAGE_EVENTS_PER_SECOND};
}
