// The extension's side of the native host's protocol: it connects to the host,
// answers its "Initialize", forwards the page events its content script
// reports, puts "AutofillDocument" into the page it was meant for, and answers
// the password manager's requests the host forwards (or fails them with
// "MessageProcessFailed"). The toolbar button shows the connection's state.
'use strict';

// Chromium's worker loads its helpers here; Firefox runs this as an event
// page whose manifest lists them before this script (no importScripts there).
if (typeof importScripts === 'function') importScripts('pageLoads.js', 'pageEvents.js');

const HOST_NAME = 'com.orvane_password_manager';
const PROTOCOL_VERSION = 1;

const pageLoads = new PageLoads();
const pageEventBudget = new PageEventBudget();  // for each tab

// --- The connection and its state on the toolbar button ---------------------

// What the toolbar button and its popup show: 'connecting', 'connected' or
// 'error'; unlocked is the host's last "UpdatePasswordManagerUnlocked" (null
// before the first), error the reason for the disconnect: the host's own
// when it said why in a last "HostError" (hostError then holds its reason and
// its executable's path), the browser's otherwise.
const status = {connection: 'connecting', unlocked: null, error: null, hostError: null};

const HOST_NOT_FOUND = 'Specified native messaging host not found.';
const HOST_FORBIDDEN = 'Access to the specified native messaging host is forbidden.';
// Firefox's one reason for a manifest that is missing, invalid or not ours.
const HOST_NOT_FOUND_FIREFOX = `No such native application ${HOST_NAME}`;
// Chromium's reason when the host ended by itself (Firefox gives none then).
const HOST_EXITED = 'Native host has exited.';

function badgeFor(state) {
  if (state.connection === 'error') {
    return {text: '!', color: '#c62828', title: `Not connected to nxNMHost: ${state.error}`};
  }
  if (state.connection === 'connecting') {
    return {text: '…', color: '#757575', title: 'Connecting to nxNMHost'};
  }
  if (state.unlocked === true) {
    return {text: 'ON', color: '#2e7d32', title: 'Connected; the password manager is unlocked'};
  }
  if (state.unlocked === false) {
    return {text: 'OFF', color: '#ef6c00', title: 'Connected; the password manager is locked or not running'};
  }
  return {text: '?', color: '#757575', title: "Connected; the password manager's state is not known yet"};
}

function setStatus(change) {
  Object.assign(status, change);
  const badge = badgeFor(status);
  chrome.action.setBadgeText({text: badge.text}).catch(() => {});
  chrome.action.setBadgeBackgroundColor({color: badge.color}).catch(() => {});
  chrome.action.setTitle({title: badge.title}).catch(() => {});
  // An open popup redraws; without one nobody listens, which is fine.
  chrome.runtime.sendMessage({kind: 'status', status: statusReport()}).catch(() => {});
}

function statusReport() {
  return {...status, badge: badgeFor(status), extensionId: chrome.runtime.id,
          notRegistered: [HOST_NOT_FOUND, HOST_FORBIDDEN, HOST_NOT_FOUND_FIREFOX].includes(status.error),
          silent: status.error === HOST_SILENT};
}

let port = null;
let initialized = null;  // resolves once our "Initialize" went out, rejects when the port closed first
let markInitialized = () => {};

// A host greets at once; one that has not after this long is shown as not
// answering, with that reason (the port stays open: a slow start, a Windows
// host under Wine say, still connects when its greeting comes).
const GREETING_TIMEOUT_MS = 5000;
const HOST_SILENT = `nxNMHost started but has not answered within ${GREETING_TIMEOUT_MS / 1000} seconds.`;

// Connects unless a port is open. Called at start, on page events, on tab
// changes and when the popup opens: a missing host is tried again then, never
// in a loop.
function connect() {
  if (port) return;
  setStatus({connection: 'connecting', unlocked: null, error: null, hostError: null});
  let markFailed;
  initialized = new Promise((resolve, reject) => { markInitialized = resolve; markFailed = reject; });
  initialized.catch(() => {});
  pageLoads.hostChanged();
  const thisPort = chrome.runtime.connectNative(HOST_NAME);
  port = thisPort;
  setTimeout(() => {
    if (port === thisPort && status.connection === 'connecting') {
      setStatus({connection: 'error', error: HOST_SILENT});
    }
  }, GREETING_TIMEOUT_MS);
  // A host that cannot serve says why in its last frame before it ends.
  let hostError = null;
  thisPort.onMessage.addListener((message) => {
    if (message && message.Action === 'HostError') {
      hostError = hostErrorOf(message);
      return;
    }
    onHostMessage(message).catch((error) => console.warn('host message failed', error));
  });
  thisPort.onDisconnect.addListener((closed) => {
    // Chromium gives the reason in runtime.lastError, Firefox on the port.
    const error = chrome.runtime.lastError || closed.error;
    const reason = hostError ? hostError.reason : error ? error.message : HOST_EXITED;
    console.warn('native host disconnected', reason);
    if (port === thisPort) port = null;
    markFailed(new Error(reason));
    setStatus({connection: 'error', unlocked: null, error: reason, hostError});
  });
}

// The host's "HostError" as the popup uses it: its reason (one line, at most
// MAX_HOST_REASON characters) and its executable's path (or null).
const MAX_HOST_REASON = 16384;
function hostErrorOf(message) {
  const text = (value) => (typeof value === 'string' ? value.replace(/[\u0000-\u001f\u007f]+/g, ' ').trim() : '');
  const reason = text(message.Reason).slice(0, MAX_HOST_REASON) || 'nxNMHost cannot serve and gave no reason.';
  const path = text(message.HostPath).slice(0, 32767);
  return {reason, path: path || null};
}

// True when the message went to a host.
function send(message) {
  if (!port) return false;
  port.postMessage(message);
  return true;
}

// --- Windows and tabs -------------------------------------------------------

// The browser window an event comes from, as the host's frames describe it.
// Without one (while the browser starts there is no window yet, and
// getLastFocused() throws; a window may also have closed) the description is
// empty: a frame goes out all the same, the first "Initialize" above all.
async function windowDescription(windowId) {
  let win = null;
  try {
    win = windowId === undefined
        ? await chrome.windows.getLastFocused({populate: true})
        : await chrome.windows.get(windowId, {populate: true});
  } catch (error) {
    console.warn('no window to describe', error);
  }
  if (!win) return {WindowTabTitle: '', WindowLeft: 0, WindowTop: 0, WindowWidth: 0, WindowHeight: 0};
  const active = (win.tabs || []).find((tab) => tab.active);
  // A loading tab has no title yet; its window shows the address meanwhile.
  return {
    WindowTabTitle: active ? active.title || active.url || '' : '',
    WindowLeft: win.left || 0,
    WindowTop: win.top || 0,
    WindowWidth: win.width || 0,
    WindowHeight: win.height || 0,
  };
}

let lastPageTabId = null;  // the tab of the last page event, when no window has the focus

// The tab the password manager's requests are about: the active tab of the
// focused window; without a focused window (a headless browser has none at
// times) an active tab of any window, else the tab of the last page event.
async function activeTab() {
  const [focused] = await chrome.tabs.query({active: true, lastFocusedWindow: true});
  if (focused) return focused;
  const [any] = await chrome.tabs.query({active: true});
  if (any) return any;
  if (lastPageTabId !== null) return chrome.tabs.get(lastPageTabId);
  throw new Error('no active tab');
}

// Asks the top document of a tab; rejects when it cannot answer.
function askTab(tabId, request) {
  return chrome.tabs.sendMessage(tabId, request, {frameId: 0});
}

// --- Autofill -----------------------------------------------------------------

const NOTHING_FILLED = {login: false, password: false};

// An answer to a page load fills the load it names, in that load's document
// only, while the tab still shows it at the origin it was reported with.
async function fillReportedLoad(tabId, loadId, data) {
  const load = pageLoads.takeAnswer(tabId, loadId);
  if (!load) return NOTHING_FILLED;
  const tab = await chrome.tabs.get(tabId);
  if (originOf(tab.url) !== load.origin) return NOTHING_FILLED;
  const request = {kind: 'autofill', token: load.token, origin: load.origin, formAction: load.formAction, data};
  // The browser delivers it to that very document or to none (the token does
  // the same where the browser does not name documents).
  const target = load.documentId ? {frameId: 0, documentId: load.documentId} : {frameId: 0};
  return chrome.tabs.sendMessage(tabId, request, target);
}

// A manual autofill fills the active tab only while it shows the origin the
// host was last told for it: that is what the password manager chose for.
// An auto-submit goes only to the action of the tab's reported load.
async function fillActiveTab(data) {
  const tab = await activeTab();
  const origin = pageLoads.reportedOrigin(tab.id);
  if (!origin || originOf(tab.url) !== origin) return {tab, filled: NOTHING_FILLED};
  const load = pageLoads.currentLoad(tab.id);
  const formAction = load && load.origin === origin ? load.formAction : null;
  return {tab, filled: await askTab(tab.id, {kind: 'autofill', token: null, origin, formAction, data})};
}

// The active tab, for a request of the password manager that reads or
// writes its page: only while it shows the origin last reported to the host
// for it, which is the page the password manager was looking at.
async function reportedActiveTab() {
  const tab = await activeTab();
  const origin = pageLoads.reportedOrigin(tab.id);
  if (!origin || originOf(tab.url) !== origin) {
    throw new Error('the active tab no longer shows the page the password manager was told of');
  }
  return {tab, origin};
}

// Asks the page for something only a page at that origin may give.
async function askReportedPage(request) {
  const {tab, origin} = await reportedActiveTab();
  const answer = await askTab(tab.id, {...request, origin});
  if (!answer || answer.refused) throw new Error('the page is no longer at the origin the host was told of');
  return answer;
}

async function autofillDocument(message) {
  let tab = null;
  let filled = NOTHING_FILLED;
  try {
    if (typeof message.tabId === 'number' && message.tabId >= 0) {
      filled = await fillReportedLoad(message.tabId, message.LoadId, message);
      tab = await chrome.tabs.get(message.tabId).catch(() => null);
    } else {
      ({tab, filled} = await fillActiveTab(message));
    }
  } catch (error) {
    // The tab or its document went away: nothing was filled.
    console.warn('autofill not delivered', error);
  }
  filled = filled || NOTHING_FILLED;
  send({
    Action: 'AutofillCallback', ...(await windowDescription(tab ? tab.windowId : undefined)),
    LoginAutofilled: filled.login === true, PasswordAutofilled: filled.password === true,
    IdentityAutofilling: !!message.IdentityAutofilling,
    AccountID: message.AccountID || '', LoginID: message.LoginID || '',
  });
}

// --- The host's messages ------------------------------------------------------

async function onHostMessage(message) {
  const id = message.MessageID;
  try {
    switch (message.Action) {
      case 'Initialize':
        send({Action: 'Initialize', CurrentProtocolVersion: PROTOCOL_VERSION, ...(await windowDescription())});
        markInitialized();
        setStatus({connection: 'connected'});
        return;
      case 'UpdatePasswordManagerUnlocked':
        setStatus({unlocked: message.IsPasswordManagerUnlocked === true});
        return;
      case 'AutofillDocument':
        return autofillDocument(message);
      case 'GetDOMXml': {
        const page = await askReportedPage({kind: 'domXml'});
        send({Action: 'GetDOMXml', MessageID: id, DOMXml: page.DOMXml});
        return;
      }
      case 'ExecuteUrl': {
        const tab = await activeTab();
        if (message.InActiveTab && tab) {
          await chrome.tabs.update(tab.id, {url: message.Url});
        } else {
          await chrome.tabs.create({url: message.Url});
        }
        send({Action: 'ExecuteUrl', MessageID: id, Result: true});
        return;
      }
      case 'IsActiveDocumentComplete': {
        const tab = await activeTab();
        send({Action: 'IsActiveDocumentComplete', MessageID: id, Result: !!tab && tab.status === 'complete'});
        return;
      }
      case 'GetActiveElementScreenRect': {
        const tab = await activeTab();
        const rect = await askTab(tab.id, {kind: 'activeElementRect'});
        send({Action: 'GetActiveElementScreenRect', MessageID: id, ...(await windowDescription(tab.windowId)), ...rect});
        return;
      }
      case 'SetActiveElementSelectedText': {
        // No answer is expected, nor sent when the page has moved on.
        await askReportedPage({kind: 'selectedText', text: message.SelectedText || ''});
        return;
      }
      default:
        return;
    }
  } catch (error) {
    if (id !== undefined && message.Action !== 'SetActiveElementSelectedText') {
      send({Action: 'MessageProcessFailed', MessageID: id});
    }
    throw error;
  }
}

// --- Events of pages, tabs and the popup ----------------------------------------

const PAGE_EVENTS = new Set(['DocumentComplete', 'ElementFocused', 'BeforeSubmit']);

// Page events from the content script of a tab's top document, completed
// with their tab and window; the document's origin is the browser's word. A
// tab's events beyond its budget, and frames above MAX_FRAME_UNITS, are
// dropped (pageEvents.js says why these bounds).
async function forwardPageEvent(request, sender) {
  const tab = sender.tab;
  const origin = originOf(sender.url);
  if (!tab || sender.frameId !== 0 || !origin || !PAGE_EVENTS.has(request.kind)) return;
  if (!request.data || typeof request.data !== 'object') return;
  if (!pageEventBudget.take(tab.id)) {
    console.warn(`${request.kind} of tab ${tab.id} dropped: more page events than ${PAGE_EVENTS_PER_SECOND} a second`);
    return;
  }
  connect();
  await initialized;
  lastPageTabId = tab.id;
  const event = {...request.data, ...(await windowDescription(tab.windowId))};
  const loadId = newLoadId();
  if (request.kind === 'DocumentComplete') {
    event.tabId = tab.id;
    event.IsActiveTab = !!tab.active;
    event.LoadId = loadId;
  }
  const message = {...event, Action: request.kind};
  if (frameUnits(message) > MAX_FRAME_UNITS) {
    console.warn(`${request.kind} of tab ${tab.id} dropped: above ${MAX_FRAME_UNITS} characters`);
    return;
  }
  if (send(message) && request.kind === 'DocumentComplete') {
    pageLoads.reported(tab.id, {
      loadId, documentId: sender.documentId, token: String(request.token), origin,
      formAction: String(request.data.PasswordControlFormAction || ''),
    });
  }
}

// The popup's "Fill": the active tab's page is reported again, as a new
// page load, and its answer is matched like any other.
async function fillAgain() {
  const tab = await activeTab();
  if (!originOf(tab.url) || !/^https?:/.test(tab.url)) return {ok: false, text: 'The active tab shows no web page to fill.'};
  connect();
  await initialized;
  let reported = null;
  try {
    reported = await askTab(tab.id, {kind: 'report'});
  } catch (error) {
    console.warn('no page to report', error);
  }
  if (!reported || !reported.reported) {
    return {ok: false, text: 'The page did not answer; reload it and try again.'};
  }
  return {ok: true, text: 'Asked the password manager for this page.'};
}

chrome.runtime.onMessage.addListener((request, sender, sendResponse) => {
  if (request && request.kind === 'getStatus') {
    // Opening the popup is the user's way to try again.
    connect();
    sendResponse(statusReport());
    return false;
  }
  if (request && request.kind === 'fill' && sender.url === chrome.runtime.getURL('popup.html')) {
    fillAgain().catch((error) => ({ok: false, text: `Not asked: ${error.message}`})).then(sendResponse);
    return true;
  }
  forwardPageEvent(request, sender)
      .catch((error) => console.warn('page event failed', error))
      .finally(() => sendResponse({}));
  return true;
});

chrome.tabs.onActivated.addListener(async ({tabId, windowId}) => {
  try {
    connect();
    await initialized;
    const tab = await chrome.tabs.get(tabId);
    if (send({Action: 'TabSelected', Url: tab.url || '', ...(await windowDescription(windowId))})) {
      pageLoads.urlReported(tabId, tab.url || '');
    }
  } catch (error) {
    console.warn('tab selection not reported', error);
  }
});

chrome.tabs.onUpdated.addListener((tabId, change) => {
  if (change.url !== undefined) pageLoads.navigated(tabId, change.url);
});

chrome.tabs.onRemoved.addListener((tabId) => {
  pageLoads.closed(tabId);
  pageEventBudget.forget(tabId);
});

// --- Pages open before the extension -------------------------------------------

// The browser gives its content script only to documents that load after it
// registered the script. A page that loaded while the browser started (its
// first tab, a restored session) can beat that registration, and so can every
// page open when the extension is installed or enabled: without the script it
// is never reported, never filled. Each start of the background gives the top
// document of every open web page the script unless it has it already; the
// script itself serves its document once, however often it is put there.
const CONTENT_SCRIPTS = chrome.runtime.getManifest().content_scripts[0].js;

async function reachOpenPages() {
  const tabs = await chrome.tabs.query({url: ['http://*/*', 'https://*/*']});
  await Promise.all(tabs.map(async (tab) => {
    const target = {tabId: tab.id, frameIds: [0]};
    try {
      const [probe] = await chrome.scripting.executeScript({target, func: () => globalThis.nxPageReporter === true});
      if (probe && probe.result === true) return;
      await chrome.scripting.executeScript({target, files: CONTENT_SCRIPTS});
    } catch (error) {
      // A page the extension may not script (the browser's own, a discarded
      // tab), or one that went away meanwhile.
      console.warn(`no content script for tab ${tab.id}`, error);
    }
  }));
}

connect();
reachOpenPages().catch((error) => console.warn('open pages not reached', error));
