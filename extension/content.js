// The page's side: reports the finished page, focused fields and submitted
// forms to the background worker, and fills the login form it is given.
'use strict';

function pageXml() {
  return new XMLSerializer().serializeToString(document);
}

function passwordField() {
  return document.querySelector('input[type=password]');
}

// The text field for the login: the last text-like input before the password field.
function loginField(password) {
  const inputs = Array.from(document.querySelectorAll('input'));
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

function report(kind, data) {
  return chrome.runtime.sendMessage({kind, data});
}

function setValue(input, value) {
  input.focus();
  input.value = value;
  input.dispatchEvent(new Event('input', {bubbles: true}));
  input.dispatchEvent(new Event('change', {bubbles: true}));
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
  });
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
    case 'autofill': {
      const data = request.data;
      const password = passwordField();
      const login = loginField(password);
      if (login && data.RealLogin) setValue(login, data.RealLogin);
      if (password && data.Password) setValue(password, data.Password);
      if (data.AllowSetFocus && password) password.focus();
      sendResponse({login: !!(login && data.RealLogin), password: !!(password && data.Password)});
      if (data.AutoSubmit && password && password.form) password.form.requestSubmit();
      return;
    }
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
