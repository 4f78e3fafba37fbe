// Which page load an "AutofillDocument" of the host may fill.
//
// The host answers a "DocumentComplete" only when the password manager has
// something to fill, and its answer names the tab but not the load. It handles
// our messages one at a time, so the answers for one tab come in the order of
// their loads; an answer therefore belongs to one of the tab's loads reported
// since its previous answer (the "open" loads). Only when exactly one load is
// open, and it is still the tab's document, is it known which load the answer
// is for; otherwise the answer may be an older page's and fills nothing.
'use strict';

// The host waits at most 13 s for the password manager's answer to one page
// and handles the pages one after another. A load that is not its tab's latest
// and was reported longer ago than this has had its answer (or none): it no
// longer makes a later answer ambiguous. Generous, so that a few hung pages
// queued before it in the host are covered too.
const OPEN_LOAD_LIMIT_MS = 60000;

// The origin (scheme, host, port) of a URL the browser gave us; null for one
// without a usable origin, which nothing is ever filled into.
function originOf(url) {
  try {
    const origin = new URL(url).origin;
    return origin && origin !== 'null' ? origin : null;
  } catch (error) {
    return null;
  }
}

class PageLoads {
  constructor(now = Date.now) {
    this.now = now;
    this.tabs = new Map();  // tabId -> {current, open: [load], reportedOrigin}
  }

  tab(tabId) {
    let entry = this.tabs.get(tabId);
    if (!entry) {
      entry = {current: null, open: [], reportedOrigin: null};
      this.tabs.set(tabId, entry);
    }
    return entry;
  }

  // A "DocumentComplete" went to the host for this load:
  // {documentId, token, origin}.
  reported(tabId, load) {
    const entry = this.tab(tabId);
    const recorded = {...load, at: this.now()};
    entry.current = recorded;
    entry.open.push(recorded);
    entry.reportedOrigin = load.origin;
  }

  // The host was told the tab's address by "SetUrl" or "TabSelected".
  urlReported(tabId, url) {
    this.tab(tabId).reportedOrigin = originOf(url);
  }

  // The tab's address changed. A document at another origin is not the one
  // the host was told of, even before its own load is reported.
  navigated(tabId, url) {
    const entry = this.tabs.get(tabId);
    if (entry && entry.current && entry.current.origin !== originOf(url)) entry.current = null;
  }

  closed(tabId) {
    this.tabs.delete(tabId);
  }

  // A new host knows none of the earlier loads and will answer none of them.
  hostChanged() {
    for (const entry of this.tabs.values()) {
      entry.open = [];
      entry.reportedOrigin = null;
    }
  }

  // The load an answer for this tab may fill, or null. Called once per
  // answer: the oldest open load is settled by it whichever load it was for.
  takeAnswer(tabId) {
    const entry = this.tabs.get(tabId);
    if (!entry) return null;
    const settledBefore = this.now() - OPEN_LOAD_LIMIT_MS;
    entry.open = entry.open.filter((load) => load === entry.current || load.at >= settledBefore);
    const only = entry.open.length === 1 ? entry.open[0] : null;
    entry.open.shift();
    return only && only === entry.current ? only : null;
  }

  // The origin the host was last told for this tab, or null.
  reportedOrigin(tabId) {
    const entry = this.tabs.get(tabId);
    return entry ? entry.reportedOrigin : null;
  }
}

if (typeof module !== 'undefined') module.exports = {PageLoads, originOf, OPEN_LOAD_LIMIT_MS};
