// The page's side: reports the finished page, focused fields and submitted
// forms to the background worker, and fills the login form it is given. It
// runs in a tab's top document only; sub-frames (another site's among them)
// are never reported nor filled.
'use strict';

(() => {
  if (window.top !== window) return;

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

  function formFacts(form) {
    return {
      PasswordControlFormAction: form ? form.getAttribute('action') || '' : '',
      PasswordControlFormMethod: form && form.method.toLowerCase() === 'post' ? 1 : 0,
    };
  }

  function report(kind, data, extra = {}) {
    return chrome.runtime.sendMessage({kind, data, ...extra});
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
    // Only the form whose password was just filled is sent.
    if (data.AutoSubmit && filledPassword && password.form) {
      setTimeout(() => password.form.requestSubmit(), 0);
    }
    return {login: filledLogin, password: filledPassword};
  }

  function documentComplete() {
    const password = passwordField();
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
  }

  document.addEventListener('focusin', (event) => {
    const target = event.target;
    if (!(target instanceof HTMLInputElement)) return;
    const rect = rectOf(target);
    report('ElementFocused', {...rect, Url: location.href, DOMXml: pageXml()});
  });

  document.addEventListener('submit', (event) => {
    const form = event.target;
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
      case 'domXml':
        sendResponse({DOMXml: pageXml()});
        return;
      case 'activeElementRect':
        sendResponse(rectOf(document.activeElement || document.body));
        return;
      case 'selectedText': {
        const element = document.activeElement;
        if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) {
          element.setRangeText(request.text, element.selectionStart, element.selectionEnd, 'end');
        }
        sendResponse({});
        return;
      }
    }
  });

  documentComplete();
})();
