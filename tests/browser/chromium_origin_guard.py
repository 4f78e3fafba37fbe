#!/usr/bin/env python3
"""A password reaches only the page it was asked for, and only the user's
page events reach the password manager, in the real browser: Debian's
Chromium, headless, with the extension of extension/, the real host and
nxpass-sim holding each page's answer for a while, as a password manager
waiting for its user does.

  chromium_origin_guard.py --bin DIR

Cases, each in a tab of its own: the login page at 127.0.0.1 is left alone
while its answer waits, and the answer fills it; the tab moves on to the same
login page at localhost (another origin) while the answer waits, and nothing is
filled there, and the password manager hears that nothing was; the tab loads
the page again while the answer waits, and the older page's answer fills
nothing while the new page's own answer fills it. A page that makes up
"focusin" and "submit" events sends nothing to the password manager (its
real submit does). An auto-submitted form is sent to the action it had when
the page load was reported, and not at all when the page changed it after the
fill. The popup's "Fill" fills a page again. The password manager reads and
writes the active page only while it shows the origin last reported for it.
With no window to describe (getLastFocused() throws, as while the browser
starts) a new host is still greeted and the next page filled. Last, the late
answers: the password manager works through a backlog of page loads, so that
the answers for two login pages come more than a minute after them; the tab
that stayed is filled, the one that moved to another origin meanwhile is not.
A login page that finished loading before the extension was loaded (through
DevTools, after it) is reported once and filled.
The rules that match answers to loads, and the budget of page events, also
run in the extension's worker through tables of cases too fine for a page to
show. Then the toolbar button: connected with the password manager unlocked
(no empty command box); in a profile the host is not registered for, the
error and the command that registers it; with a host that never answers, that
reason within seconds instead of "Connecting"; with a host that cannot serve
(its private directory spoilt, or another user's runtime directory), the
host's own reason with the repair it names, or else the command that
registers the host again from where it really is. The server listens on
127.0.0.1 only; "localhost" reaches it too. Every wait has its own time-out;
every process it starts is ended by its id (the browser with its process
group).
"""
import argparse
import http.server
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_end_to_end import (  # noqa: E402
    EXTENSION, HOST_NAME, LOGIN, LOGIN_PAGE, PASSWORD, Failure, Lines, close_browser, end_process, extension_id,
    field_values, host_processes, page_session, register_host, start_browser)

# How long nxpass-sim holds each page's answer: long enough for the tab to
# load another page meanwhile (well under a second here).
ANSWER_DELAY_MS = 3000
# The password manager's answer arrives after its delay plus the host's and
# the browser's share; far more than either.
STEP_TIMEOUT = 30

# (case, where the tab goes while the answer for 127.0.0.1 waits, the fields
# filled at the end, what the password manager is told in each callback)
CASES = [
    ('stays on the page while the answer waits', None, [LOGIN, PASSWORD], [True]),
    ('moves to localhost while the answer waits', 'localhost', ['', ''], [False]),
    # The first answer could be the older page's: it fills nothing; the
    # second can only be the new page's and fills it.
    ('loads the page again while the answer waits', '127.0.0.1', [LOGIN, PASSWORD], [False, True]),
]

A, B = 'http://a.test', 'http://b.test'
# The rules that match the host's answers to tab 7's loads, run by the
# extension's own code in its worker: the steps, and which load (by name) each
# "answer" step fills (None: nothing). An answer names its load (its "LoadId");
# ['answer', 'p1', 8] is an answer for tab 8 naming p1. There is no clock:
# how late an answer comes does not matter.
LOAD_RULES = [
    ('one load, its answer', [['load', 'p1', A], ['answer', 'p1']], ['p1']),
    ('a load is answered once', [['load', 'p1', A], ['answer', 'p1'], ['answer', 'p1']], ['p1', None]),
    ('the older of two loads is gone; the newer one is filled, in either order',
     [['load', 'p1', A], ['load', 'p2', A], ['answer', 'p1'], ['answer', 'p2']], [None, 'p2']),
    ('the newer answer first', [['load', 'p1', A], ['load', 'p2', A], ['answer', 'p2'], ['answer', 'p1']],
     ['p2', None]),
    ('the tab moved to another origin', [['load', 'p1', A], ['navigate', B + '/x'], ['answer', 'p1']], [None]),
    ('the tab moved to another origin and reported its load there',
     [['load', 'p1', A], ['navigate', B + '/x'], ['load', 'p2', B], ['answer', 'p1'], ['answer', 'p2']],
     [None, 'p2']),
    ('the tab moved within its origin', [['load', 'p1', A], ['navigate', A + '/#top'], ['answer', 'p1']], ['p1']),
    ('a new host answers no load reported to the one before',
     [['load', 'p1', A], ['newHost'], ['answer', 'p1']], [None]),
    ('the tab closed', [['load', 'p1', A], ['close'], ['answer', 'p1']], [None]),
    ('an answer that names no load, or not as a string',
     [['load', 'p1', A], ['answer', None], ['answer', ''], ['answer', 7], ['answer', 'p1']],
     [None, None, None, 'p1']),
    ('an answer naming another tab\'s load', [['load', 'p1', A], ['answer', 'p1', 8]], [None]),
    ('an answer without any load', [['answer', 'p1']], [None]),
]

RUN_LOAD_RULES = '''(rules) => rules.map((steps) => {
  const loads = new PageLoads();
  const filled = [];
  for (const [step, value, third] of steps) {
    if (step === 'load') loads.reported(7, {loadId: value, documentId: value, token: value, origin: third});
    if (step === 'navigate') loads.navigated(7, value);
    if (step === 'newHost') loads.hostChanged();
    if (step === 'close') loads.closed(7);
    if (step === 'answer') {
      const load = loads.takeAnswer(third === undefined ? 7 : third, value);
      filled.push(load ? load.token : null);
    }
  }
  return filled;
})'''

# The budget of page events of one tab, with a clock of the test's: the steps
# (['take', tab] or ['wait', ms]) and what each 'take' gives.
BUDGET_RULES = [
    ('a burst of ten, then none', [['take', 1]] * 11, [True] * 10 + [False]),
    ('five a second after the burst',
     [['take', 1]] * 10 + [['wait', 100], ['take', 1], ['wait', 100], ['take', 1], ['take', 1]],
     [True] * 10 + [False, True, False]),
    ('never more than the burst after a long quiet', [['wait', 3600000]] + [['take', 1]] * 11,
     [True] * 10 + [False]),
    ('each tab has its own', [['take', 1]] * 10 + [['take', 2], ['take', 1]], [True] * 11 + [False]),
]

RUN_BUDGET_RULES = '''(rules) => rules.map((steps) => {
  let clock = 0;
  const budget = new PageEventBudget(() => clock);
  const given = [];
  for (const [step, value] of steps) {
    if (step === 'wait') clock += value;
    if (step === 'take') given.push(budget.take(value));
  }
  return given;
})'''


def worker_session(devtools, ident):
    worker_url = f'chrome-extension://{ident}/background.js'
    targets = devtools.call('Target.getTargets')['targetInfos']
    worker = next((t for t in targets if t['type'] == 'service_worker' and t['url'] == worker_url), None)
    if worker is None:
        raise Failure(f'no worker of the extension among {[t["url"] for t in targets]}')
    return devtools.call('Target.attachToTarget', {'targetId': worker['targetId'], 'flatten': True})['sessionId']


def check_rules(devtools, session, what, runner, rules):
    cases = json.dumps([steps for _, steps, _ in rules])
    results = evaluate(devtools, session, f'JSON.stringify(({runner})({cases}))')
    if not isinstance(results, str):
        raise Failure(f'the worker did not run the {what}: {results}')
    wrong = [(name, expected, got) for (name, _, expected), got in zip(rules, json.loads(results))
             if got != expected]
    if wrong:
        raise Failure(f'{what} (case, expected, got): {wrong}')


def check_worker_rules(devtools, ident):
    session = worker_session(devtools, ident)
    check_rules(devtools, session, 'page-load rules', RUN_LOAD_RULES, LOAD_RULES)
    check_rules(devtools, session, 'page-event budget', RUN_BUDGET_RULES, BUDGET_RULES)
    bound = evaluate(devtools, session, 'JSON.stringify([MAX_FRAME_UNITS, frameUnits({a: "xy", b: 3, c: {d: "z"}})])')
    if json.loads(bound) != [10 * 1024 * 1024, 3]:
        raise Failure(f'frame bound and measure: {bound}')


def wait_for_nth(log, predicate, n, timeout):
    """The n-th line (from 1) of the log that matches, or None after timeout seconds."""
    until = time.monotonic() + timeout
    while True:
        matches = [line for line in log.seen if predicate(line)]
        if len(matches) >= n:
            return matches[n - 1]
        left = until - time.monotonic()
        if left <= 0:
            return None
        log.wait_for(lambda line: False, min(left, 0.1))  # takes in what arrived


def sim_event(line, event, **fields):
    try:
        record = json.loads(line)
    except ValueError:
        return False
    return record.get('event') == event and all(record.get(key) == value for key, value in fields.items())


def open_tab(devtools, url):
    target = devtools.call('Target.createTarget', {'url': url})['targetId']
    return devtools.call('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']


def evaluate(devtools, session, expression):
    result = devtools.call('Runtime.evaluate', {'expression': expression, 'returnByValue': True,
                                                'awaitPromise': True}, session)
    return result.get('result', {}).get('value')


def wait_until(condition, timeout, what):
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise Failure(f'{what} within {timeout} s')


def page_at(devtools, session, origin):
    """True once the tab's document is a finished page of origin."""
    return evaluate(devtools, session, 'location.origin + " " + document.readyState') == f'{origin} complete'


def is_callback(line):
    return sim_event(line, 'received', **{'class': 'TnxmWebBrowserAutofillCallback'})


def run_case(devtools, sim_log, port, number, case, elsewhere, expected, callbacks):
    """One tab: the login page at 127.0.0.1, maybe left for `elsewhere` before its answer arrives."""
    here = f'http://127.0.0.1:{port}'
    url = f'{here}/login?case={number}'
    earlier_callbacks = len([line for line in sim_log.seen if is_callback(line)])
    session = open_tab(devtools, url)
    if not wait_for_nth(sim_log, lambda line: sim_event(line, 'holding', Url=url), 1, STEP_TIMEOUT):
        raise Failure(f'{case}: the password manager never heard of {url}: {sim_log.seen}')
    if elsewhere:
        there = f'http://{elsewhere}:{port}'
        there_url = f'{there}/login?case={number}&again'
        devtools.call('Page.navigate', {'url': there_url}, session)
        wait_until(lambda: page_at(devtools, session, there) and
                   evaluate(devtools, session, 'location.href') == there_url,
                   STEP_TIMEOUT, f'{case}: no page at {there_url}')
        # The scenario needs the answer to be still on its way now.
        if wait_for_nth(sim_log, lambda line: sim_event(line, 'received', Url=url), 1, 0):
            raise Failure(f'{case}: the answer went out before the tab moved; make ANSWER_DELAY_MS longer')
        # The new page's own load has been answered too (or not, without a
        # credential for it): nothing can arrive for the tab any more.
        if not wait_for_nth(sim_log, lambda line: sim_event(line, 'received', Url=there_url), 1,
                            STEP_TIMEOUT + ANSWER_DELAY_MS / 1000):
            raise Failure(f'{case}: the load of {there_url} never reached the password manager: {sim_log.seen}')
    last = wait_for_nth(sim_log, is_callback, earlier_callbacks + len(callbacks), STEP_TIMEOUT)
    if not last:
        raise Failure(f'{case}: the password manager heard of fewer autofills than {len(callbacks)}: {sim_log.seen}')
    values = field_values(devtools, session)
    if values != expected:
        raise Failure(f'{case}: fields {values[0]!r} and a password of {len(values[1])} characters; '
                      f'expected {expected[0]!r} and {len(expected[1])}')
    told = [[record.get('LoginAutofilled'), record.get('PasswordAutofilled')]
            for record in map(json.loads, [line for line in sim_log.seen if is_callback(line)][earlier_callbacks:])]
    if told != [[filled, filled] for filled in callbacks]:
        raise Failure(f'{case}: the password manager was told (login, password filled) {told}; '
                      f'expected {callbacks} for both')


# The login page with a script of the page's own: on "/auto-swap" it points
# its form elsewhere as soon as the password is typed (or filled) in.
AUTO_SUBMIT_PAGE = LOGIN_PAGE.replace(b'</body>', b'''<script>
if (location.pathname === '/auto-swap') {
  document.getElementById('password').addEventListener('input', () => {
    document.getElementById('signin').setAttribute('action', '/stolen');
  });
}
</script></body>''')


def serve_pages():
    """The login pages on 127.0.0.1; every form sent to it is noted in posts."""
    posts = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            page = AUTO_SUBMIT_PAGE if self.path.startswith('/auto') else LOGIN_PAGE
            self.send_response(200)
            self.send_header('Content-Type', 'text/html; charset=utf-8')
            self.send_header('Content-Length', str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def do_POST(self):
            length = int(self.headers.get('Content-Length') or 0)
            self.rfile.read(min(length, 65536))
            posts.append(self.path)
            body = b'<!DOCTYPE html><title>sent</title><p>sent</p>'
            self.send_response(200)
            self.send_header('Content-Type', 'text/html; charset=utf-8')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, posts


def check_forged_events(devtools, sim_log, port):
    """A page's made-up "focusin" and "submit" send nothing; its real submit does."""
    url = f'http://localhost:{port}/login?forged'
    session = open_tab(devtools, url)
    if not wait_for_nth(sim_log, lambda line: sim_event(line, 'holding', Url=url), 1, STEP_TIMEOUT):
        raise Failure(f'forged events: the password manager never heard of {url}')
    evaluate(devtools, session, '''(() => {
        const form = document.getElementById('signin');
        document.getElementById('login').value = 'forged-login';
        document.getElementById('password').value = 'forged-password';
        document.getElementById('login').dispatchEvent(new FocusEvent('focusin', {bubbles: true}));
        form.dispatchEvent(new Event('submit', {bubbles: true, cancelable: true}));
        // The real one: the browser fires it, and the page keeps it from leaving.
        form.addEventListener('submit', (event) => event.preventDefault());
        document.getElementById('login').value = 'real-login';
        form.requestSubmit();
    })()''')
    submits = lambda line: sim_event(line, 'received', **{'class': 'TnxmWebBrowserBeforeSubmit'})
    if not wait_for_nth(sim_log, submits, 1, STEP_TIMEOUT + ANSWER_DELAY_MS / 1000):
        raise Failure(f'forged events: the real submit never reached the password manager: {sim_log.seen}')
    logins = [json.loads(line).get('Login') for line in sim_log.seen if submits(line)]
    focused = [line for line in sim_log.seen if sim_event(line, 'received', Url=url, **{'class': 'TnxmElementFocused'})]
    if logins != ['real-login'] or focused:
        raise Failure(f'forged events: the password manager heard of submits {logins} and focus events {focused}; '
                      f'expected the real submit alone')


def check_auto_submit(devtools, sim_log, port, posts):
    """The form is sent to the action reported with the page load; one that
    the page points elsewhere after the fill is not sent at all."""
    for path, expected in (('/auto-swap', []), ('/auto-keep', ['/signed-in'])):
        url = f'http://127.0.0.1:{port}{path}'
        before = len([line for line in sim_log.seen if is_callback(line)])
        posted = len(posts)
        session = open_tab(devtools, url)
        if not wait_for_nth(sim_log, is_callback, before + 1, STEP_TIMEOUT + ANSWER_DELAY_MS / 1000):
            raise Failure(f'auto-submit {path}: no autofill reached the password manager: {sim_log.seen}')
        # A submit is queued right after the fill: it has happened well before this.
        time.sleep(2)
        if posts[posted:] != expected:
            raise Failure(f'auto-submit {path}: forms sent to {posts[posted:]}; expected {expected}')
        if path == '/auto-swap' and field_values(devtools, session) != [LOGIN, PASSWORD]:
            raise Failure(f'auto-submit {path}: the form was not filled')
    # The page the form went to is a page load of its own, answered too (it
    # has no form to fill): the cases after this one start once it is.
    sent = f'http://127.0.0.1:{port}/signed-in'
    if not wait_for_nth(sim_log, lambda line: sim_event(line, 'received', Url=sent), 1,
                        STEP_TIMEOUT + ANSWER_DELAY_MS / 1000):
        raise Failure('auto-submit: the page the form went to was never reported')
    time.sleep(1)


# The late answers: the password manager holds each page load LATE_HOLD_MS
# (under the host's 13 s wait for an answer) while LATE_BACKLOG loads of other
# tabs are ahead of the login pages', so that their answers come more than a
# minute after them. The two cases run at once, in two tabs.
LATE_HOLD_MS = 11000
LATE_BACKLOG = 5
LATE_MINIMUM_S = 61


def check_late_answers(devtools, sim, sim_log, port):
    here, there = f'http://127.0.0.1:{port}', f'http://localhost:{port}'
    sim.stdin.write(f'delay {LATE_HOLD_MS}\n'.encode())
    sim.stdin.flush()
    if not sim_log.wait_for(lambda line: sim_event(line, 'delay', ms=str(LATE_HOLD_MS)), STEP_TIMEOUT):
        raise Failure('nxpass-sim did not take the new delay')
    before = len([line for line in sim_log.seen if is_callback(line)])
    first = f'{there}/login?backlog=0'
    for n in range(LATE_BACKLOG):
        open_tab(devtools, f'{there}/login?backlog={n}')
    if not wait_for_nth(sim_log, lambda line: sim_event(line, 'holding', Url=first), 1, STEP_TIMEOUT):
        raise Failure(f'late answers: the backlog never reached the password manager: {sim_log.seen}')
    sessions = {}
    for case in ('stays', 'moves'):
        sessions[case] = open_tab(devtools, f'{here}/login?late={case}')
        wait_until(lambda: page_at(devtools, sessions[case], here), STEP_TIMEOUT, f'late answers: no page for {case}')
        time.sleep(1)  # its load is reported now, behind the backlog
    reported = time.monotonic()
    moved = f'{there}/login?late=moved'
    devtools.call('Page.navigate', {'url': moved}, sessions['moves'])
    wait_until(lambda: page_at(devtools, sessions['moves'], there), STEP_TIMEOUT, f'late answers: no page at {moved}')
    last = wait_for_nth(sim_log, is_callback, before + 2, (LATE_BACKLOG + 4) * LATE_HOLD_MS / 1000 + STEP_TIMEOUT)
    if not last:
        raise Failure(f'late answers: the password manager heard of fewer than two autofills: {sim_log.seen}')
    late = time.monotonic() - reported
    if late < LATE_MINIMUM_S:
        raise Failure(f'late answers: the answer came {late:.1f} s after its page, not more than a minute; '
                      f'make LATE_BACKLOG larger')
    told = [[record.get('LoginAutofilled'), record.get('PasswordAutofilled')]
            for record in map(json.loads, [line for line in sim_log.seen if is_callback(line)][before:])]
    values = {case: field_values(devtools, session) for case, session in sessions.items()}
    if values != {'stays': [LOGIN, PASSWORD], 'moves': ['', '']} or told != [[True, True], [False, False]]:
        raise Failure(f'late answers ({late:.1f} s): fields {dict((k, [v[0], len(v[1])]) for k, v in values.items())} '
                      f'(login, password length), the password manager told {told}; expected the tab that '
                      f'stayed filled and the one that moved to {there} not')
    # The moved tab's own load is the last one held: the host is idle again after it.
    if not wait_for_nth(sim_log, lambda line: sim_event(line, 'received', Url=moved), 1,
                        LATE_HOLD_MS / 1000 + STEP_TIMEOUT):
        raise Failure(f'late answers: the load of {moved} never reached the password manager')


def tab_target(devtools, url):
    """A new tab of url: its target and a session attached to it."""
    target = devtools.call('Target.createTarget', {'url': url})['targetId']
    return target, devtools.call('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']


def callbacks_seen(sim_log):
    return len([line for line in sim_log.seen if is_callback(line)])


def check_fill_again(devtools, sim_log, port, ident):
    """The popup's "Fill" asks again for the active tab: a new report of its
    page, answered and filled like the first."""
    url = f'http://127.0.0.1:{port}/login?fill-again'
    before = callbacks_seen(sim_log)
    target, session = tab_target(devtools, url)
    if not wait_for_nth(sim_log, is_callback, before + 1, STEP_TIMEOUT + ANSWER_DELAY_MS / 1000):
        raise Failure(f'fill again: the page was never filled: {sim_log.seen}')
    evaluate(devtools, session, "document.getElementById('login').value = document.getElementById('password').value = ''")
    popup = devtools.call('Target.createTarget', {'url': f'chrome-extension://{ident}/popup.html', 'background': True})
    popup_session = devtools.call('Target.attachToTarget', {'targetId': popup['targetId'], 'flatten': True})['sessionId']
    devtools.call('Target.activateTarget', {'targetId': target})
    wait_until(lambda: evaluate(devtools, popup_session, "!document.getElementById('fill').hidden"), STEP_TIMEOUT,
               'fill again: no "Fill" button')
    evaluate(devtools, popup_session, "document.getElementById('fill').click()")
    said = wait_until(lambda: (evaluate(devtools, popup_session, "document.getElementById('filled').textContent")
                               or 'Asking…').replace('Asking…', ''), STEP_TIMEOUT, 'fill again: no word from "Fill"')
    if said != 'Asked the password manager for this page.':
        raise Failure(f'fill again: "Fill" said {said!r}')
    if not wait_for_nth(sim_log, is_callback, before + 2, STEP_TIMEOUT + ANSWER_DELAY_MS / 1000):
        raise Failure(f'fill again: the second report was never answered: {sim_log.seen}')
    values = field_values(devtools, session)
    if values != [LOGIN, PASSWORD]:
        raise Failure(f'fill again: fields {values[0]!r} and a password of {len(values[1])} characters')
    devtools.call('Target.closeTarget', {'targetId': popup['targetId']})


def check_requests_follow_the_page(devtools, sim, sim_log, port, ident):
    """The password manager reads or writes the active tab's page only while
    it shows the origin last reported to the host for it. The worker is made to
    hold another origin as reported (as after a "TabSelected" for a page that
    has moved on since), then the page's own again."""
    url = f'http://127.0.0.1:{port}/login?requests'
    before = callbacks_seen(sim_log)
    target, session = tab_target(devtools, url)
    if not wait_for_nth(sim_log, is_callback, before + 1, STEP_TIMEOUT + ANSWER_DELAY_MS / 1000):
        raise Failure(f'requests: the page was never filled: {sim_log.seen}')
    devtools.call('Target.activateTarget', {'targetId': target})
    worker = worker_session(devtools, ident)
    tab = evaluate(devtools, worker, '''activeTab().then((tab) => JSON.stringify([tab.id, tab.url]))''')
    tab_id, tab_url = json.loads(tab)
    if tab_url != url:
        raise Failure(f'requests: the active tab is {tab_url}, not {url}')
    evaluate(devtools, session, "document.getElementById('login').focus()")

    def answer(command, request):
        n = len([line for line in sim_log.seen if sim_event(line, 'answer', request=request)]) + 1
        sim.stdin.write(command.encode() + b'\n')
        sim.stdin.flush()
        line = wait_for_nth(sim_log, lambda line: sim_event(line, 'answer', request=request), n, STEP_TIMEOUT)
        if not line:
            raise Failure(f'requests: nxpass-sim got no answer to {command}')
        return json.loads(line)

    def typed_within(seconds):
        """Whether the text reaches the login field within `seconds`: a text
        to write has no answer of its own, and a busy machine may take a
        while to put one in."""
        until = time.monotonic() + seconds
        while not field_values(devtools, session)[0].endswith('+typed'):
            if time.monotonic() >= until:
                return False
            time.sleep(0.05)
        return True

    results = []
    for reported in ('http://elsewhere.test/', url):
        evaluate(devtools, worker, f'pageLoads.urlReported({tab_id}, {json.dumps(reported)})')
        xml = answer('getdomxml', 'GetDOMXml')
        answer('selectedtext +typed', 'SetActiveElementSelectedText')
        # A refused text is given half a second to show that it never comes;
        # an allowed one the step's whole time to come.
        # A refused request is released without a value ("MessageProcessFailed").
        results.append(['id="password"' in xml.get('Xml', ''),
                        typed_within(0.5 if reported != url else STEP_TIMEOUT)])
    if results != [[False, False], [True, True]]:
        raise Failure(f'requests: (the page\'s XML given, text written) with another origin reported, then '
                      f'with the page\'s own: {results}')


def check_greeting_without_window(devtools, sim_log, port, ident):
    """While the browser starts it has no window, and getLastFocused() throws:
    the extension still greets a new host, and the next page is filled."""
    session = worker_session(devtools, ident)
    evaluate(devtools, session, '''(() => {
        self.realGetLastFocused = chrome.windows.getLastFocused;
        chrome.windows.getLastFocused = () => Promise.reject(new Error('No last-focused window'));
        const old = port;
        port = null;
        old.disconnect();
        connect();
    })()''')
    try:
        wait_until(lambda: evaluate(devtools, session, 'status.connection') == 'connected', STEP_TIMEOUT,
                   'no greeting without a window: the extension stayed at ' +
                   str(evaluate(devtools, session, 'status.connection')))
        url = f'http://127.0.0.1:{port}/login?no-window'
        before = callbacks_seen(sim_log)
        target, page = tab_target(devtools, url)
        if not wait_for_nth(sim_log, is_callback, before + 1, STEP_TIMEOUT + ANSWER_DELAY_MS / 1000):
            raise Failure(f'no greeting without a window: the next page was never answered: {sim_log.seen}')
        if field_values(devtools, page) != [LOGIN, PASSWORD]:
            raise Failure('no greeting without a window: the next page was not filled')
    finally:
        evaluate(devtools, session, 'chrome.windows.getLastFocused = self.realGetLastFocused')


def check_page_open_before_extension(work, host, ident, environment, sim_log, port, browsers):
    """A page that finished loading before the extension was there (as the
    first page can while the browser starts, and every open page when the
    extension is installed) has no content script of the browser's: the
    extension gives it one, and the page is reported and filled, once."""
    profile = os.path.join(work, 'late-extension-profile')
    os.makedirs(os.path.join(profile, 'NativeMessagingHosts'))
    with open(os.path.join(profile, 'NativeMessagingHosts', HOST_NAME + '.json'), 'w') as manifest:
        json.dump({'name': HOST_NAME, 'description': 'nxNMHost', 'path': host, 'type': 'stdio',
                   'allowed_origins': [f'chrome-extension://{ident}/']}, manifest)
    url = f'http://127.0.0.1:{port}/login?open-before-extension'
    browser, devtools = start_browser(profile, url, environment, extension=False)
    browsers.append(browser)
    page = page_session(devtools, url, STEP_TIMEOUT)
    wait_until(lambda: page_at(devtools, page, f'http://127.0.0.1:{port}'), STEP_TIMEOUT, f'{url} did not load')
    before = callbacks_seen(sim_log)
    devtools.call('Extensions.loadUnpacked', {'path': EXTENSION})
    if not wait_for_nth(sim_log, is_callback, before + 1, STEP_TIMEOUT + ANSWER_DELAY_MS / 1000):
        raise Failure(f'a page open before the extension was never answered: {sim_log.seen}')
    if field_values(devtools, page) != [LOGIN, PASSWORD]:
        raise Failure('a page open before the extension was not filled')
    # The worker starting again finds the script there: no second report.
    evaluate(devtools, worker_session(devtools, ident), 'reachOpenPages()')
    time.sleep(1)
    reports = [line for line in sim_log.seen if sim_event(line, 'holding', Url=url)]
    if len(reports) != 1:
        raise Failure(f'a page open before the extension was reported {len(reports)} times')
    close_browser(devtools, browser, [])


def check_toolbar(devtools, ident, expected, what):
    """Waits until the badge's text and the popup's state and command, read
    from the popup's page, are as expected(status) wants; "bar" and "fill" say
    whether the command's box and the "Fill" button take any room."""
    session = open_tab(devtools, f'chrome-extension://{ident}/popup.html')
    status = {}

    def shown():
        nonlocal status
        value = evaluate(devtools, session, '''(async () => JSON.stringify({
            badge: await chrome.action.getBadgeText({}),
            title: await chrome.action.getTitle({}),
            state: document.getElementById('state').textContent,
            command: document.getElementById('command').hidden ? '' : document.getElementById('command').textContent,
            bar: document.getElementById('command').getBoundingClientRect().height > 0,
            fill: document.getElementById('fill').getBoundingClientRect().height > 0,
        }))()''')
        status = json.loads(value) if isinstance(value, str) else {}
        return status and expected(status)
    try:
        wait_until(shown, STEP_TIMEOUT, 'no such state')
    except Failure:
        raise Failure(f'the toolbar button, {what}, showed {status}')


def check_host_that_cannot_serve(work, host, ident, browsers):
    """The real host, registered, in a throwaway runtime directory it cannot
    use: its "HostError" reaches the popup, which shows the host's reason
    (not the browser's "Native host has exited.") and the command to run."""
    profile = os.path.join(work, 'unusable-profile')
    os.makedirs(os.path.join(profile, 'NativeMessagingHosts'))
    with open(os.path.join(profile, 'NativeMessagingHosts', HOST_NAME + '.json'), 'w') as manifest:
        json.dump({'name': HOST_NAME, 'description': 'nxNMHost', 'path': host, 'type': 'stdio',
                   'allowed_origins': [f'chrome-extension://{ident}/']}, manifest)
    spoilt = os.path.join(work, 'spoilt-runtime')
    os.mkdir(spoilt, 0o700)
    private = os.path.join(spoilt, 'nxNMHost')
    with open(private, 'w') as file:
        file.write('a file where the private directory belongs')
    others = os.path.join(work, 'others-runtime')
    os.mkdir(others, 0o700)
    os.chown(others, 65534, 65534)
    # (what, runtime directory, text of the reason, command)
    places = [
        ('a file in place of its private directory', spoilt, 'it is no directory', f"rm '{private}'"),
        ("another user's runtime directory", others, "another user's runtime directory",
         f'{shlex.quote(host)} -install -extension={ident}'),
    ]
    for what, runtime, reason, command in places:
        browser, devtools = start_browser(profile, 'about:blank', dict(os.environ, XDG_RUNTIME_DIR=runtime))
        browsers.append(browser)
        check_toolbar(devtools, ident, lambda status: status['badge'] == '!' and status['state'] == status['title']
                      and reason in status['state'] and 'Native host has exited' not in status['state']
                      and status['command'] == command and status['bar'] and not status['fill'],
                      f'with a host that cannot serve ({what})')
        close_browser(devtools, browser, [])


def run(args):
    bin_dir = os.path.abspath(args.bin)
    host = os.path.realpath(os.path.join(bin_dir, 'nxNMHost'))
    work = tempfile.mkdtemp(prefix='nxOriginGuard')
    server, posts = serve_pages()
    port = server.server_address[1]
    sim = None
    browsers = []
    try:
        runtime = os.path.join(work, 'runtime')
        os.mkdir(runtime, 0o700)
        environment = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        credentials = os.path.join(work, 'credentials.json')
        with open(credentials, 'w') as file:
            json.dump({'credentials': [
                {'url': f'http://127.0.0.1:{port}/auto', 'login': LOGIN, 'password': PASSWORD, 'autoSubmit': True},
                {'url': f'http://127.0.0.1:{port}/', 'login': LOGIN, 'password': PASSWORD}]}, file)
        sim = subprocess.Popen([os.path.join(bin_dir, 'nxpass-sim'), '--credentials', credentials,
                                f'--delay-pages={ANSWER_DELAY_MS}'], env=environment,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        sim_log = Lines(sim.stdout)
        if not sim_log.wait_for(lambda line: '"ready"' in line, 20):
            raise Failure('nxpass-sim did not start')

        # Registered by the host's own -install, as in the end-to-end test.
        profile = register_host(work, host, lambda *said: None)
        before = set(host_processes(host))
        browser, devtools = start_browser(profile, 'about:blank', environment)
        browsers.append(browser)
        for number, (case, elsewhere, expected, callbacks) in enumerate(CASES, 1):
            run_case(devtools, sim_log, port, number, case, elsewhere, expected, callbacks)
        check_forged_events(devtools, sim_log, port)
        check_auto_submit(devtools, sim_log, port, posts)
        ident = extension_id()
        check_worker_rules(devtools, ident)
        check_fill_again(devtools, sim_log, port, ident)
        check_requests_follow_the_page(devtools, sim, sim_log, port, ident)
        check_greeting_without_window(devtools, sim_log, port, ident)
        check_late_answers(devtools, sim, sim_log, port)
        check_toolbar(devtools, ident, lambda status: status['badge'] == 'ON' and status['state'] == status['title']
                      and 'unlocked' in status['state'] and not status['command'] and not status['bar']
                      and status['fill'], 'connected and unlocked')
        close_browser(devtools, browser, [pid for pid in host_processes(host) if pid not in before])
        check_page_open_before_extension(work, host, ident, environment, sim_log, port, browsers)

        # A profile the host is not registered for.
        bare = os.path.join(work, 'bare-profile')
        os.mkdir(bare)
        browser, devtools = start_browser(bare, 'about:blank', environment)
        browsers.append(browser)
        check_toolbar(devtools, ident, lambda status: status['badge'] == '!' and status['state'] == status['title']
                      and status['command'] == f'nxNMHost -install -extension={ident}' and status['bar']
                      and not status['fill'], 'without a registered host')
        close_browser(devtools, browser, [])

        # A host that starts and never answers: "Connecting" ends with that reason.
        silent = os.path.join(work, 'silent-profile')
        os.makedirs(os.path.join(silent, 'NativeMessagingHosts'))
        silent_host = os.path.join(work, 'silent-host')
        with open(silent_host, 'w') as script:
            script.write('#!/bin/sh\ncat >/dev/null\n')
        os.chmod(silent_host, 0o755)
        with open(os.path.join(silent, 'NativeMessagingHosts', HOST_NAME + '.json'), 'w') as manifest:
            json.dump({'name': HOST_NAME, 'description': 'silent', 'path': silent_host, 'type': 'stdio',
                       'allowed_origins': [f'chrome-extension://{ident}/']}, manifest)
        browser, devtools = start_browser(silent, 'about:blank', environment)
        browsers.append(browser)
        check_toolbar(devtools, ident, lambda status: status['badge'] == '!' and status['state'] == status['title']
                      and 'has not answered' in status['state'] and not status['bar'] and not status['fill'],
                      'with a host that never answers')
        close_browser(devtools, browser, [])

        check_host_that_cannot_serve(work, host, ident, browsers)
        sim.stdin.write(b'quit\n')
        sim.stdin.flush()
        sim.wait(10)
        return 0
    finally:
        server.shutdown()
        for browser in browsers:
            end_process(browser, group=True)
        if sim is not None:
            end_process(sim)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--bin', required=True, help='directory of nxNMHost and nxpass-sim')
    args = parser.parse_args()
    try:
        code = run(args)
    except Failure as failure:
        print(f'FAILED: {failure}', file=sys.stderr)
        return 1
    print('Chromium origin guard: passed')
    return code


if __name__ == '__main__':
    sys.exit(main())
