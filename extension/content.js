// The page's side: reports the finished page, focused fields and submitted
// forms to the background worker, and fills the login form it is given. It
// runs in a tab's top document only; sub-frames (another site's among them)
// are never reported nor filled. Only the user's own events are reported
// (never one the page made up with dispatchEvent), and no more of them than
// pageEvents.js allows.
'use strict';

(() => {
  // The worker also puts this script into pages that were open before the
  // browser registered it (see background.js): one copy serves a document.
  if (window.top !== window || globalThis.nxPageReporter === true) return;
  globalThis.nxPageReporter = true;

  // This document's load, told apart from any other load of the tab. The
  // page cannot read it: content scripts live in a world of their own.
  const loadToken = Array.from(crypto.getRandomValues(new Uint8Array(16)),
                               (byte) => byte.toString(16).padStart(2, '0')).join('');

  function pageXml() {
    return new XMLSerializer().serializeToString(document);
  }

  function passwordField() {
    return document.querySelector('input[type=password]');
  }

  // The text field for the login: the last text-like input before the
  // password field, within its form when it has one.
  function loginField(password) {
    const scope = password && password.form ? password.form : document;
    const inputs = Array.from(scope.querySelectorAll('input'));
    const before = password ? inputs.slice(0, inputs.indexOf(password)) : inputs;
    return before.reverse().find((input) => ['text', 'email', ''].includes(input.type)) || null;
  }

  function rectOf(element) {
    const r = element.getBoundingClientRect();
    return {Left: Math.round(r.left), Top: Math.round(r.top), Right: Math.round(r.right), Bottom: Math.round(r.bottom)};
  }

  // A form's own attributes: read through the prototypes, since a field
  // named "getAttribute" or "method" hides the form's own property.
  const attributeOf = (element, name) => Element.prototype.getAttribute.call(element, name);

  function formFacts(form) {
    return {
      PasswordControlFormAction: form ? attributeOf(form, 'action') || '' : '',
      PasswordControlFormMethod: form && (attributeOf(form, 'method') || '').trim().toLowerCase() === 'post' ? 1 : 0,
    };
  }

  // The form and action of the password field as last reported: the only
  // form an auto-submit may send, and only to that action.
  let reportedForm = null;

  // Page events of this document beyond the budget are dropped before the
  // page's XML is even serialised (the worker holds each tab to the same).
  const budget = new PageEventBudget();

  // Sends a report to the worker. When the browser has only just started, or
  // restarts the worker, the worker may not listen yet: the report is tried
  // again a few times rather than lost. A report above the frame bound is not
  // sent at all (the worker would drop it).
  function report(kind, data, extra = {}) {
    if (frameUnits(data) > MAX_FRAME_UNITS) {
      console.warn(`${kind} not reported: above ${MAX_FRAME_UNITS} characters`);
      return Promise.resolve();
    }
    const message = {kind, data, ...extra};
    const nobodyListens = (error) => /Receiving end does not exist|Could not establish connection/.test(String(error));
    const attempt = (left, wait) => chrome.runtime.sendMessage(message).catch((error) => {
      if (left <= 0 || !nobodyListens(error)) throw error;
      return new Promise((resolve) => setTimeout(resolve, wait)).then(() => attempt(left - 1, wait * 2));
    });
    return attempt(5, 200).catch((error) => console.warn(`${kind} not reported`, error));
  }

  function setValue(input, value) {
    input.focus();
    input.value = value;
    input.dispatchEvent(new Event('input', {bubbles: true}));
    input.dispatchEvent(new Event('change', {bubbles: true}));
  }

  // The last check before a password goes into the page: the answer must be
  // meant for this very load (when it names one) at this very origin. The
  // background has checked both already; this holds should it be wrong.
  function meantForThisPage(request) {
    if (typeof request.origin !== 'string' || request.origin !== location.origin) return false;
    return request.token === null || request.token === loadToken;
  }

  // A filled form is sent only when it is the form reported with the page
  // load and its action is still the one reported then: a page that swaps
  // the form or its action after the fill does not get the login sent
  // elsewhere. Looked at again right before sending.
  function mayAutoSubmit(password, formAction) {
    const form = password.form;
    return !!form && form === reportedForm && password.isConnected && typeof formAction === 'string' &&
        formFacts(form).PasswordControlFormAction === formAction;
  }

  function autofill(request) {
    if (!meantForThisPage(request)) return {login: false, password: false};
    const data = request.data || {};
    const password = passwordField();
    const login = loginField(password);
    const filledLogin = !!(login && typeof data.RealLogin === 'string' && data.RealLogin);
    const filledPassword = !!(password && typeof data.Password === 'string' && data.Password);
    if (filledLogin) setValue(login, data.RealLogin);
    if (filledPassword) setValue(password, data.Password);
    if (data.AllowSetFocus && password) password.focus();
    // Only the form whose password was just filled is sent, and only to the
    // action reported with the page load.
    if (data.AutoSubmit && filledPassword && mayAutoSubmit(password, request.formAction)) {
      setTimeout(() => {
        if (mayAutoSubmit(password, request.formAction)) HTMLFormElement.prototype.requestSubmit.call(password.form);
      }, 0);
    }
    return {login: filledLogin, password: filledPassword};
  }

  // Reports this page as loaded; false when the page's budget is spent.
  function documentComplete() {
    if (!budget.take('page')) return false;
    const password = passwordField();
    reportedForm = password ? password.form : null;
    const rect = password ? rectOf(password) : {Left: 0, Top: 0, Right: 0, Bottom: 0};
    report('DocumentComplete', {
      Url: location.href,
      LocationName: document.title,
      DOMXml: pageXml(),
      PasswordControlExists: !!password,
      PasswordControlRectLeft: rect.Left,
      PasswordControlRectTop: rect.Top,
      PasswordControlRectRight: rect.Right,
      PasswordControlRectBottom: rect.Bottom,
      ...formFacts(password && password.form),
    }, {token: loadToken});
    return true;
  }

  document.addEventListener('focusin', (event) => {
    const target = event.target;
    if (!event.isTrusted || !(target instanceof HTMLInputElement) || !budget.take('page')) return;
    const rect = rectOf(target);
    report('ElementFocused', {...rect, Url: location.href, DOMXml: pageXml()});
  });

  document.addEventListener('submit', (event) => {
    const form = event.target;
    if (!event.isTrusted || !(form instanceof HTMLFormElement) || !budget.take('page')) return;
    const password = form.querySelector('input[type=password]');
    const login = loginField(password);
    report('BeforeSubmit', {
      Url: location.href,
      LocationName: document.title,
      Login: login ? login.value : '',
      Password: password ? password.value : '',
      DOMXml: pageXml(),
      ...formFacts(form),
    });
  }, true);

  chrome.runtime.onMessage.addListener((request, sender, sendResponse) => {
    switch (request.kind) {
      case 'autofill':
        sendResponse(autofill(request));
        return;
      // The password manager reads or writes this page only while it is at
      // the origin the host was last told of (the worker checked the tab;
      // this holds should the tab have moved on since).
      case 'domXml':
        sendResponse(request.origin === location.origin ? {DOMXml: pageXml()} : {refused: true});
        return;
      case 'activeElementRect':
        sendResponse(rectOf(document.activeElement || document.body));
        return;
      case 'selectedText': {
        const element = document.activeElement;
        if (request.origin !== location.origin) {
          sendResponse({refused: true});
          return;
        }
        if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) {
          element.setRangeText(request.text, element.selectionStart, element.selectionEnd, 'end');
        }
        sendResponse({});
        return;
      }
      case 'report':
        // Asked again for this page (the popup's "Fill"): a new report of it.
        sendResponse({reported: documentComplete()});
        return;
    }
  });

  documentComplete();
})();
