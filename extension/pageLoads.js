// Which page load an "AutofillDocument" of the host may fill.
//
// Every "DocumentComplete" we send names its load with a "LoadId" of our
// making, and the host writes that name back in its answer. An answer fills
// the load it names and no other, and only while that load is still its
// tab's document at the origin it was reported with: a load that a newer
// report of the tab replaced, whose tab moved to another origin or closed, or
// that an earlier host was told of, is gone. Nothing here depends on time: an
// answer that comes a minute late is matched exactly as one that comes at
// once.
'use strict';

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

// A new load's name: 128 random bits as 32 hexadecimal digits (the host
// writes back at most 64 characters).
function newLoadId() {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)),
                    (byte) => byte.toString(16).padStart(2, '0')).join('');
}

class PageLoads {
  constructor() {
    this.tabs = new Map();  // tabId -> {current, reportedOrigin}
  }

  tab(tabId) {
    let entry = this.tabs.get(tabId);
    if (!entry) {
      entry = {current: null, reportedOrigin: null};
      this.tabs.set(tabId, entry);
    }
    return entry;
  }

  // A "DocumentComplete" went to the host for this load:
  // {loadId, documentId, token, origin, formAction}. It replaces the tab's
  // earlier load, whose answer (if one is still on its way) fills nothing.
  reported(tabId, load) {
    const entry = this.tab(tabId);
    entry.current = {...load, answered: false};
    entry.reportedOrigin = load.origin;
  }

  // The host was told the tab's address by "TabSelected".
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
      entry.current = null;
      entry.reportedOrigin = null;
    }
  }

  // The load an answer for this tab that names loadId may fill, or null. The
  // host answers a load once: a second answer naming it fills nothing.
  takeAnswer(tabId, loadId) {
    const entry = this.tabs.get(tabId);
    const load = entry ? entry.current : null;
    if (!load || typeof loadId !== 'string' || loadId === '' || load.loadId !== loadId || load.answered) {
      return null;
    }
    load.answered = true;
    return load;
  }

  // The tab's load as last reported and not gone since, answered or not; null
  // if none.
  currentLoad(tabId) {
    const entry = this.tabs.get(tabId);
    return entry ? entry.current : null;
  }

  // The origin the host was last told for this tab, or null.
  reportedOrigin(tabId) {
    const entry = this.tabs.get(tabId);
    return entry ? entry.reportedOrigin : null;
  }
}

if (typeof module !== 'undefined') module.exports = {PageLoads, originOf, newLoadId};
