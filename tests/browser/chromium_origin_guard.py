#!/usr/bin/env python3
"""A late answer fills only the page it was meant for, in the real browser:
Debian's Chromium, headless, with the extension of extension/, the real host
and nxpass-sim holding each page's answer for a while, as a password manager
waiting for its user does.

  chromium_origin_guard.py --bin DIR

Cases, each in a tab of its own: the login page at 127.0.0.1 is left alone
while its answer waits, and the answer fills it; the tab moves on to the same
login page at localhost (another origin) while the answer waits, and nothing is
filled there, and the password manager hears that nothing was; the tab loads
the page again while the answer waits, and the older page's answer fills
nothing while the new page's own answer fills it. The rules that match
answers to loads also run, in the extension's worker, through a table of
cases too slow or too fine for a page to show. Then the toolbar
button: connected with the password manager unlocked, and, in a profile the host
is not registered for, the error and the command that registers it. The server
listens on 127.0.0.1 only; "localhost" reaches it too. Every wait has its own
time-out; every process it starts is ended by its id (the browser with its
process group).
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_end_to_end import (  # noqa: E402
    LOGIN, LOGIN_PAGE, PASSWORD, Failure, Lines, close_browser, extension_id, field_values,
    host_processes, register_host, serve_login_page, start_browser)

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
LIMIT_MS = 60000  # how long a load that is not its tab's latest may still be answered
# The rules that match the host's answers to one tab's loads, run by the
# extension's own code in its worker with a clock of the test's: the steps, and
# which load (by name) each "answer" step may fill (None: nothing).
LOAD_RULES = [
    ('one load, one answer', [['load', 'p1', A], ['answer']], ['p1']),
    ('an answer with two loads open may be the older one\'s; the next is the newer one\'s',
     [['load', 'p1', A], ['load', 'p2', A], ['answer'], ['answer']], [None, 'p2']),
    ('the tab moved to another origin', [['load', 'p1', A], ['navigate', B + '/x'], ['answer']], [None]),
    ('the tab moved within its origin', [['load', 'p1', A], ['navigate', A + '/#top'], ['answer']], ['p1']),
    ('an older load long past cannot be answered any more',
     [['load', 'p1', A], ['wait', LIMIT_MS + 1], ['load', 'p2', A], ['answer']], ['p2']),
    ('an older load not long past still can',
     [['load', 'p1', A], ['wait', LIMIT_MS - 1000], ['load', 'p2', A], ['answer']], [None]),
    ('a new host answers no load reported to the one before',
     [['load', 'p1', A], ['newHost'], ['answer']], [None]),
    ('an answer without a load', [['answer']], [None]),
]

RUN_LOAD_RULES = '''(rules) => rules.map((steps) => {
  let clock = 0;
  const loads = new PageLoads(() => clock);
  const filled = [];
  for (const [step, value, origin] of steps) {
    if (step === 'load') loads.reported(7, {documentId: value, token: value, origin});
    if (step === 'wait') clock += value;
    if (step === 'navigate') loads.navigated(7, value);
    if (step === 'newHost') loads.hostChanged();
    if (step === 'answer') { const load = loads.takeAnswer(7); filled.push(load ? load.token : null); }
  }
  return filled;
})'''


def check_load_rules(devtools, ident):
    worker_url = f'chrome-extension://{ident}/background.js'
    targets = devtools.call('Target.getTargets')['targetInfos']
    worker = next((t for t in targets if t['type'] == 'service_worker' and t['url'] == worker_url), None)
    if worker is None:
        raise Failure(f'no worker of the extension among {[t["url"] for t in targets]}')
    session = devtools.call('Target.attachToTarget', {'targetId': worker['targetId'], 'flatten': True})['sessionId']
    steps = json.dumps([steps for _, steps, _ in LOAD_RULES])
    results = evaluate(devtools, session, f'JSON.stringify(({RUN_LOAD_RULES})({steps}))')
    if not isinstance(results, str):
        raise Failure(f'the worker did not run the rules: {results}')
    wrong = [(name, expected, got) for (name, _, expected), got in zip(LOAD_RULES, json.loads(results))
             if got != expected]
    if wrong:
        raise Failure(f'page-load rules (case, expected, got): {wrong}')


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


def check_toolbar(devtools, ident, expected, what):
    """Waits until the badge's text and the popup's state and command, read
    from the popup's page, are as expected(status) wants."""
    session = open_tab(devtools, f'chrome-extension://{ident}/popup.html')
    status = {}

    def shown():
        nonlocal status
        value = evaluate(devtools, session, '''(async () => JSON.stringify({
            badge: await chrome.action.getBadgeText({}),
            title: await chrome.action.getTitle({}),
            state: document.getElementById('state').textContent,
            command: document.getElementById('command').hidden ? '' : document.getElementById('command').textContent,
        }))()''')
        status = json.loads(value) if isinstance(value, str) else {}
        return status and expected(status)
    try:
        wait_until(shown, STEP_TIMEOUT, 'no such state')
    except Failure:
        raise Failure(f'the toolbar button, {what}, showed {status}')


def end_browser(browser):
    """The browser's whole group, helpers such as its crash handler too."""
    try:
        os.killpg(browser.pid, signal.SIGKILL)
    except OSError:
        pass
    try:
        browser.wait(10)
    except subprocess.TimeoutExpired:
        pass


def run(args):
    bin_dir = os.path.abspath(args.bin)
    host = os.path.realpath(os.path.join(bin_dir, 'nxNMHost'))
    work = tempfile.mkdtemp(prefix='nxOriginGuard')
    server = serve_login_page()
    port = server.server_address[1]
    sim = None
    browsers = []
    try:
        runtime = os.path.join(work, 'runtime')
        os.mkdir(runtime, 0o700)
        environment = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        credentials = os.path.join(work, 'credentials.json')
        with open(credentials, 'w') as file:
            json.dump({'credentials': [{'url': f'http://127.0.0.1:{port}/', 'login': LOGIN,
                                        'password': PASSWORD}]}, file)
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
        ident = extension_id()
        check_load_rules(devtools, ident)
        check_toolbar(devtools, ident, lambda status: status['badge'] == 'ON' and status['state'] == status['title']
                      and 'unlocked' in status['state'] and not status['command'], 'connected and unlocked')
        close_browser(devtools, browser, [pid for pid in host_processes(host) if pid not in before])

        # A profile the host is not registered for.
        bare = os.path.join(work, 'bare-profile')
        os.mkdir(bare)
        browser, devtools = start_browser(bare, 'about:blank', environment)
        browsers.append(browser)
        check_toolbar(devtools, ident, lambda status: status['badge'] == '!' and status['state'] == status['title']
                      and status['command'] == f'nxNMHost -install -extension={ident}', 'without a registered host')
        close_browser(devtools, browser, [])
        sim.stdin.write(b'quit\n')
        sim.stdin.flush()
        sim.wait(10)
        return 0
    finally:
        server.shutdown()
        for browser in browsers:
            end_browser(browser)
        if sim is not None and sim.poll() is None:
            sim.kill()
        if sim is not None:
            try:
                sim.wait(10)
            except subprocess.TimeoutExpired:
                pass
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
