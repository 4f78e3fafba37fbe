// The extension's side of the native host's protocol: it connects to the host,
// answers its "Initialize", forwards the page events its content script
// reports, puts "AutofillDocument" into the page, and answers the password
// manager's requests the host forwards (or fails them with
// "MessageProcessFailed").
'use strict';

const HOST_NAME = 'com.orvane_password_manager';
const PROTOCOL_VERSION = 1;

let port = null;
let initialized = null;  // resolves once our "Initialize" went out
let markInitialized = () => {};

function connect() {
  initialized = new Promise((resolve) => { markInitialized = resolve; });
  port = chrome.runtime.connectNative(HOST_NAME);
  port.onMessage.addListener((message) => {
    onHostMessage(message).catch((error) => console.warn('host message failed', error));
  });
  port.onDisconnect.addListener(() => {
    console.warn('native host disconnected', chrome.runtime.lastError && chrome.runtime.lastError.message);
    port = null;
  });
}

function send(message) {
  if (port) port.postMessage(message);
}

// The browser window an event comes from, as the host's frames describe it.
async function windowDescription(windowId) {
  const win = windowId === undefined
      ? await chrome.windows.getLastFocused({populate: true})
      : await chrome.windows.get(windowId, {populate: true});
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

// Asks a tab's content script; rejects when it cannot answer.
function askTab(tabId, request) {
  return chrome.tabs.sendMessage(tabId, request);
}

async function onHostMessage(message) {
  const id = message.MessageID;
  try {
    switch (message.Action) {
      case 'Initialize':
        send({Action: 'Initialize', CurrentProtocolVersion: PROTOCOL_VERSION, ...(await windowDescription())});
        markInitialized();
        return;
      case 'UpdatePasswordManagerUnlocked':
        return;
      case 'AutofillDocument': {
        const tabId = message.tabId >= 0 ? message.tabId : (await activeTab()).id;
        const filled = await askTab(tabId, {kind: 'autofill', data: message});
        const tab = await chrome.tabs.get(tabId);
        send({
          Action: 'AutofillCallback', ...(await windowDescription(tab.windowId)),
          LoginAutofilled: filled.login, PasswordAutofilled: filled.password,
          IdentityAutofilling: !!message.IdentityAutofilling,
          AccountID: message.AccountID || '', LoginID: message.LoginID || '',
        });
        return;
      }
      case 'GetDOMXml': {
        const page = await askTab((await activeTab()).id, {kind: 'domXml'});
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
        // No answer is expected.
        await askTab((await activeTab()).id, {kind: 'selectedText', text: message.SelectedText || ''});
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

// Page events from the content script, completed with their tab and window.
chrome.runtime.onMessage.addListener((request, sender, sendResponse) => {
  (async () => {
    if (!port) connect();
    await initialized;
    const tab = sender.tab;
    lastPageTabId = tab.id;
    const event = {...request.data, ...(await windowDescription(tab.windowId))};
    if (request.kind === 'DocumentComplete') {
      event.tabId = tab.id;
      event.IsActiveTab = !!tab.active;
    }
    send({Action: request.kind, ...event});
  })().catch((error) => console.warn('page event failed', error)).finally(() => sendResponse({}));
  return true;
});

chrome.tabs.onActivated.addListener(async ({tabId, windowId}) => {
  if (!port) return;
  await initialized;
  const tab = await chrome.tabs.get(tabId);
  send({Action: 'TabSelected', Url: tab.url || '', ...(await windowDescription(windowId))});
});

connect();
