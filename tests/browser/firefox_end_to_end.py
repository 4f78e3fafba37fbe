#!/usr/bin/python3
"""The whole job in Firefox: Debian's Firefox ESR, headless, with the Firefox
build of the extension (the build's nxnmhost-firefox.xpi) installed into a
profile of its own, a login page served on 127.0.0.1, the real host registered
by its own -install in a home of the run's own (and removed by -uninstall at
the end), and nxpass-sim holding a credential for that page.

  firefox_end_to_end.py --bin DIR [--xpi FILE] [--wine] [--demo]

Checks that the login and password fields end up filled and that the password
manager hears of the fill; that a tab which moves to another origin while the
password manager's answer waits gets nothing, and the password manager hears
that nothing was filled; that a request of the password manager is refused at
once (the password manager's block has no listener slot for Firefox, so no
host of Firefox takes one); that the toolbar's popup reports the connection;
and that closing the browser ends the host within a second. With --wine the
host and nxpass-sim are the Windows builds, run under Wine through a launcher
script that a manifest of the run names (the Windows host registers in Wine's
registry, which a Linux Firefox does not read). --demo prints what it sees.

Firefox is driven over WebDriver BiDi (python3-websockets; Debian's module,
hence /usr/bin/python3). Every wait has its own time-out; every process it
starts is ended by its id (the browser with its process group).
"""
import argparse
import asyncio
import itertools
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import time

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_end_to_end import (  # noqa: E402
    HOST_NAME, LOGIN, PASSWORD, Failure, Lines, alive, end_process, host_processes, serve_login_page,
    windows_path)

# The add-on id of the Firefox build of the extension (cmake/FirefoxExtension.cmake).
EXTENSION_ID = 'nxnmhost@nxnmhost.invalid'
# The extension's pages get this host name in the run's profile (Firefox
# draws a random one per profile otherwise), so the test can open its popup.
EXTENSION_UUID = '4b1d3c2e-6a77-4c1f-9d0e-2f5a8b7c6d10'
# How long nxpass-sim holds each page's answer in the case where the tab
# moves on meanwhile: ample for a page load here.
ANSWER_DELAY_MS = 2500
STEP_TIMEOUT = 30

PROFILE_PREFERENCES = {
    # The extension is the build's own, unsigned, installed by the profile.
    'xpinstall.signatures.required': False,
    'extensions.autoDisableScopes': 0,
    'extensions.webextensions.uuids': json.dumps({EXTENSION_ID: EXTENSION_UUID}),
    # Offline and quiet: nothing to fetch, nothing to ask.
    'browser.shell.checkDefaultBrowser': False,
    'browser.startup.homepage_override.mstone': 'ignore',
    'app.update.auto': False,
    'extensions.update.enabled': False,
    'datareporting.policy.dataSubmissionEnabled': False,
    'toolkit.telemetry.reportingpolicy.firstRun': False,
}


class Bidi:
    """A WebDriver BiDi session over the browser's web socket."""

    def __init__(self, socket):
        self.socket = socket
        self.ids = itertools.count(1)
        self.waiting = {}
        self.reader = asyncio.ensure_future(self._read())

    async def _read(self):
        async for text in self.socket:
            message = json.loads(text)
            future = self.waiting.pop(message.get('id'), None)
            if future and not future.done():
                future.set_result(message)

    async def call(self, method, params=None, timeout=10):
        ident = next(self.ids)
        future = asyncio.get_running_loop().create_future()
        self.waiting[ident] = future
        await self.socket.send(json.dumps({'id': ident, 'method': method, 'params': params or {}}))
        try:
            reply = await asyncio.wait_for(future, timeout)
        except asyncio.TimeoutError:
            raise Failure(f'no answer to {method} within {timeout} s') from None
        finally:
            self.waiting.pop(ident, None)
        if reply.get('type') == 'error':
            raise Failure(f'{method}: {reply.get("error")}: {reply.get("message")}')
        return reply['result']

    async def evaluate(self, context, expression):
        """The expression's value (JSON-serialisable values, given as JSON text), or None when it threw."""
        result = await self.call('script.evaluate', {
            'expression': f'JSON.stringify({expression})', 'target': {'context': context},
            'awaitPromise': True})
        if result.get('type') != 'success' or result['result'].get('type') != 'string':
            return None
        return json.loads(result['result']['value'])

    async def navigate(self, context, url, wait='complete'):
        await self.call('browsingContext.navigate', {'context': context, 'url': url, 'wait': wait},
                        timeout=STEP_TIMEOUT)

    async def new_tab(self):
        return (await self.call('browsingContext.create', {'type': 'tab'}))['context']

    async def close(self):
        self.reader.cancel()
        await self.socket.close()


def make_profile(work, xpi):
    profile = os.path.join(work, 'profile')
    os.makedirs(os.path.join(profile, 'extensions'))
    shutil.copyfile(xpi, os.path.join(profile, 'extensions', EXTENSION_ID + '.xpi'))
    with open(os.path.join(profile, 'user.js'), 'w') as prefs:
        for name, value in PROFILE_PREFERENCES.items():
            prefs.write(f'user_pref({json.dumps(name)}, {json.dumps(value)});\n')
    return profile


def start_browser(profile, environment):
    """Firefox in a process group of its own; returns it, its output and its BiDi address."""
    firefox = shutil.which('firefox-esr') or '/usr/bin/firefox-esr'
    browser = subprocess.Popen(
        # System access lets the test open the extension's popup in a tab.
        [firefox, '--headless', '--no-remote', '--profile', profile, '--remote-debugging-port', '0',
         '--remote-allow-system-access', 'about:blank'],
        env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        start_new_session=True)
    output = Lines(browser.stderr)
    line = output.wait_for(lambda text: 'WebDriver BiDi listening on ws://' in text, STEP_TIMEOUT)
    if not line:
        raise Failure(f'Firefox offered no WebDriver BiDi within {STEP_TIMEOUT} s: {output.seen[-10:]}')
    return browser, output, re.search(r'ws://\S+', line).group(0)


def firefox_environment(work, runtime):
    home = os.path.join(work, 'home')
    return dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(work, 'config'),
                MOZ_CRASHREPORTER_DISABLE='1')


def as_user(work, host, arguments):
    """Runs the host with the run's home as the invoking user, or as "nobody"
    when that is the superuser (who would register for every user)."""
    environment = dict(os.environ, HOME=os.path.join(work, 'home'), XDG_CONFIG_HOME=os.path.join(work, 'config'))
    command = [host] + arguments
    if os.geteuid() == 0:
        command = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups'] + command
    done = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    if done.returncode != 0:
        raise Failure(f'nxNMHost {" ".join(arguments)} failed ({done.returncode}): '
                      f'{done.stdout.decode(errors="replace")}{done.stderr.decode(errors="replace")}')
    return done.stdout.decode(errors='replace')


def manifest_path(work):
    return os.path.join(work, 'home', '.mozilla', 'native-messaging-hosts', HOST_NAME + '.json')


def make_home(work):
    for directory in (os.path.join(work, 'home'), os.path.join(work, 'config')):
        os.makedirs(directory, mode=0o777)
        os.chmod(directory, 0o777)
    os.chmod(work, 0o755)


def register_host(work, host, command, say):
    """Runs the command the popup shows, as a user would."""
    words = command.split()
    if words[:2] != ['nxNMHost', '-install'] or len(words) != 3:
        raise Failure(f'the popup shows no install command: {command!r}')
    output = as_user(work, host, words[1:])
    manifest = manifest_path(work)
    if manifest not in output or not os.path.exists(manifest):
        raise Failure(f'nxNMHost -install wrote no manifest for Firefox: {output}')
    with open(manifest, encoding='utf-8') as file:
        written = json.load(file)
    if written.get('allowed_extensions') != [EXTENSION_ID] or 'allowed_origins' in written:
        raise Failure(f'the Firefox manifest does not allow exactly {EXTENSION_ID}: {written}')
    if written.get('path') != host:
        raise Failure(f'the Firefox manifest names {written.get("path")}, not {host}')
    say(f'{command}: {manifest}')


def unregister_host(work, host, say):
    """nxNMHost -uninstall removes the manifest and the folders -install made."""
    as_user(work, host, ['-uninstall'])
    left = os.path.join(work, 'home', '.mozilla')
    if os.path.exists(manifest_path(work)) or os.path.exists(left):
        raise Failure(f'nxNMHost -uninstall left {left}: {list(os.walk(left))}')
    say('nxNMHost -uninstall removed its manifest and the folders it had made')


def write_wine_manifest(work, launcher):
    """The manifest a Linux Firefox reads, naming the launcher of the Windows host."""
    manifest = manifest_path(work)
    os.makedirs(os.path.dirname(manifest))
    with open(manifest, 'w', encoding='utf-8') as file:
        json.dump({'name': HOST_NAME, 'description': 'nxNMHost', 'path': launcher, 'type': 'stdio',
                   'allowed_extensions': [EXTENSION_ID]}, file)


FIELDS = "[document.getElementById('login').value, document.getElementById('password').value]"


async def wait_for_fields(bidi, context, expected, timeout):
    until = time.monotonic() + timeout
    values = None
    while time.monotonic() < until:
        values = await bidi.evaluate(context, FIELDS)
        if values == expected:
            return values
        await asyncio.sleep(0.1)
    return values


def wait_after(log, start, predicate, timeout):
    """The first line from the log's line number start on that passes the test; None after timeout."""
    until = time.monotonic() + timeout
    while True:
        for line in log.seen[start:]:
            if predicate(line):
                return line
        start = len(log.seen)
        left = until - time.monotonic()
        if left <= 0:
            return None
        try:
            log.seen.append(log.lines.get(timeout=left))
        except queue.Empty:
            return None


async def wait_for_log(log, predicate, timeout, start=0):
    return await asyncio.to_thread(wait_after, log, start, predicate, timeout)


def is_callback(line):
    return '"received"' in line and 'TnxmWebBrowserAutofillCallback' in line


async def check_fill(bidi, context, url, sim_log, say):
    await bidi.navigate(context, url)
    values = await wait_for_fields(bidi, context, [LOGIN, PASSWORD], STEP_TIMEOUT)
    if values != [LOGIN, PASSWORD]:
        raise Failure(f'the form was not filled: {values}; nxpass-sim saw: {sim_log.seen}')
    say(f'filled: field "login" with {values[0]!r}, field "password" with {len(values[1])} characters')
    callback = await wait_for_log(sim_log, is_callback, STEP_TIMEOUT)
    if not callback or '"LoginID":"login-1"' not in callback or '"PasswordAutofilled":true' not in callback:
        raise Failure(f'the password manager heard of no autofill: {callback}; {sim_log.seen}')
    say('the extension reported the autofill back to the password manager')


async def check_moved_on(bidi, sim, sim_log, port, say):
    """A tab that moves to another origin while the answer waits gets nothing."""
    sim.stdin.write(f'delay {ANSWER_DELAY_MS}\n'.encode())
    sim.stdin.flush()
    context = await bidi.new_tab()
    seen = len(sim_log.seen)
    await bidi.navigate(context, f'http://127.0.0.1:{port}/login')
    # The page load reached the password manager: its answer now waits.
    if not await wait_for_log(sim_log, lambda line: '"holding"' in line and '127.0.0.1' in line, STEP_TIMEOUT,
                              seen):
        raise Failure(f'the password manager heard of no page load: {sim_log.seen[seen:]}')
    await bidi.navigate(context, f'http://localhost:{port}/login')
    # The first answer is the one for 127.0.0.1, which the tab has left.
    callback = await wait_for_log(sim_log, is_callback, STEP_TIMEOUT, seen)
    values = await bidi.evaluate(context, FIELDS)
    if not callback or '"PasswordAutofilled":false' not in callback or values != ['', '']:
        raise Failure(f'the page at another origin got {values}; the password manager heard {callback}')
    sim.stdin.write(b'delay 0\n')
    sim.stdin.flush()
    say('a tab that moved to localhost while the answer waited got nothing, and the password manager heard so')
    await bidi.call('browsingContext.close', {'context': context})


POPUP_URL = f'moz-extension://{EXTENSION_UUID}/popup.html'
POPUP_TEXT = "[document.getElementById('state').textContent, document.getElementById('command').textContent]"


async def check_popup(bidi, expected, say):
    """Opens the toolbar button's popup in a tab (a web driver may not
    navigate to an extension's page; the browser's own window may open one)
    and waits until it says expected (state, command); returns the command."""
    tree = await bidi.call('browsingContext.getTree', {'moz:scope': 'chrome'})
    window = tree['contexts'][0]['context']
    await bidi.call('script.evaluate', {
        'expression': f'gBrowser.selectedTab = gBrowser.addTab({json.dumps(POPUP_URL)}, '
                      '{triggeringPrincipal: Services.scriptSecurityManager.getSystemPrincipal()}), 0',
        'target': {'context': window}, 'awaitPromise': False})
    until = time.monotonic() + STEP_TIMEOUT
    context, shown = None, None
    while time.monotonic() < until:
        if not context:
            tabs = (await bidi.call('browsingContext.getTree', {}))['contexts']
            context = next((tab['context'] for tab in tabs if tab['url'] == POPUP_URL), None)
        else:
            shown = await bidi.evaluate(context, POPUP_TEXT)
            if shown and expected(*shown):
                break
        await asyncio.sleep(0.1)
    if not shown or not expected(*shown):
        raise Failure(f'the popup says {shown}')
    say(f'the toolbar popup says: {shown[0]}' + (f'; command: {shown[1]}' if shown[1] else ''))
    await bidi.call('browsingContext.close', {'context': context})
    return shown[1]


async def close_browser(bidi, browser, hosts):
    """Closes Firefox; its hosts must end within a second of it."""
    try:
        await bidi.call('browser.close', timeout=5)
    except (Failure, websockets.ConnectionClosed):
        pass
    await bidi.close()
    try:
        await asyncio.to_thread(browser.wait, 20)
    except subprocess.TimeoutExpired:
        raise Failure('Firefox did not close') from None
    closed = time.monotonic()
    while any(alive(pid) for pid in hosts) and time.monotonic() - closed < 1.0:
        await asyncio.sleep(0.01)
    if any(alive(pid) for pid in hosts):
        raise Failure('the host still ran a second after Firefox closed')


def sim_command(args, bin_dir):
    if args.wine:
        return ['/usr/lib/wine/wine64', os.path.join(bin_dir, 'nxpass-sim.exe')]
    return [os.path.join(bin_dir, 'nxpass-sim')]


async def run(args, work, processes, say):
    bin_dir = os.path.abspath(args.bin)
    xpi = os.path.abspath(args.xpi or os.path.join(bin_dir, '..', 'nxnmhost-firefox.xpi'))
    if not os.path.exists(xpi):
        raise Failure(f'no Firefox build of the extension at {xpi}: build the target firefox-extension')
    server = serve_login_page()
    processes.append(server)
    port = server.server_address[1]
    url = f'http://127.0.0.1:{port}/login'
    runtime = os.path.join(work, 'runtime')
    os.mkdir(runtime, 0o700)
    host_pids = os.path.join(work, 'host-pids')
    if args.wine:
        # The launcher Firefox starts: it notes its process, which Wine's
        # loader then becomes, and runs the Windows host in it.
        host = os.path.join(work, 'nxNMHost-wine')
        with open(host, 'w') as launcher:
            launcher.write(f'#!/bin/sh\necho $$ >> "{host_pids}"\n'
                           f'exec /usr/lib/wine/wine64 "{os.path.join(bin_dir, "nxNMHost.exe")}" "$@"\n')
        os.chmod(host, 0o755)
    else:
        host = os.path.realpath(os.path.join(bin_dir, 'nxNMHost'))
    make_home(work)

    credentials = os.path.join(work, 'credentials.json')
    with open(credentials, 'w') as file:
        json.dump({'credentials': [{'url': f'http://127.0.0.1:{port}/', 'login': LOGIN, 'password': PASSWORD}]}, file)
    environment = firefox_environment(work, runtime)
    sim = subprocess.Popen(sim_command(args, bin_dir) + ['--credentials', windows_path(credentials) if args.wine
                                                         else credentials],
                           env=dict(os.environ, XDG_RUNTIME_DIR=runtime), stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    processes.append(sim)
    sim_log = Lines(sim.stdout)
    if not sim_log.wait_for(lambda line: '"ready"' in line, STEP_TIMEOUT):
        raise Failure('nxpass-sim did not start')
    say(f'password manager (nxpass-sim) ready, with a credential for {url}')

    before = set(host_processes(host))
    browser, _, address = start_browser(make_profile(work, xpi), environment)
    processes.append(browser)
    socket = await asyncio.wait_for(websockets.connect(address + '/session', max_size=None, ping_interval=None),
                                    STEP_TIMEOUT)
    bidi = Bidi(socket)
    await bidi.call('session.new', {'capabilities': {}}, timeout=STEP_TIMEOUT)
    context = (await bidi.call('browsingContext.getTree', {}))['contexts'][0]['context']
    say('browser (Firefox ESR, headless) is up with the extension')

    # Not registered yet: the popup says so and shows the command that registers.
    command = await check_popup(
        bidi, lambda state, command: state == f'Not connected to nxNMHost: No such native application {HOST_NAME}'
        and command, say)
    if command != f'nxNMHost -install -extension={EXTENSION_ID}':
        raise Failure(f'the popup shows the command {command!r}')
    if args.wine:
        write_wine_manifest(work, host)
    else:
        register_host(work, host, command, say)
    # Reopened, the popup connects.
    await check_popup(bidi, lambda state, _: state == 'Connected; the password manager is unlocked', say)

    await check_fill(bidi, context, url, sim_log, say)
    await check_moved_on(bidi, sim, sim_log, port, say)

    # The password manager's request finds no host that listens for Firefox,
    # and says so at once.
    sim.stdin.write(b'getdomxml\n')
    sim.stdin.flush()
    answer = await wait_for_log(sim_log, lambda line: '"request":"GetDOMXml"' in line, STEP_TIMEOUT)
    if not answer or '"ok":false' not in answer:
        raise Failure(f'a request of the password manager was not refused: {answer}')
    say('the password manager\'s own request is refused: Firefox has no listener slot')
    if args.wine:
        with open(host_pids) as file:
            hosts = [int(line) for line in file if line.strip()]
    else:
        hosts = [pid for pid in host_processes(host) if pid not in before]
        if not hosts:
            raise Failure('no host process ran for Firefox')
        with open(f'/proc/{hosts[0]}/cmdline', 'rb') as file:
            arguments = file.read().split(b'\0')[1:-1]
        if arguments != [manifest_path(work).encode(), EXTENSION_ID.encode()]:
            raise Failure(f'Firefox started the host with {arguments}')
        # The host knows its browser by its parent's executable.
        with open(f'/proc/{hosts[0]}/stat') as file:
            parent = int(file.read().rsplit(') ', 1)[1].split()[1])
        if os.path.basename(os.readlink(f'/proc/{parent}/exe')) != 'firefox-esr':
            raise Failure(f'the host\'s parent is {os.readlink(f"/proc/{parent}/exe")}, not Firefox')
    await close_browser(bidi, browser, hosts)
    say('browser closed; the host ended within a second')
    if not args.wine:
        unregister_host(work, host, say)
    sim.stdin.write(b'quit\n')
    sim.stdin.flush()
    await asyncio.to_thread(sim.wait, 20)
    received = sorted({json.loads(line)['class'] for line in sim_log.seen if '"received"' in line})
    say(f'messages the password manager received from the host: {", ".join(received)}')


def end(processes):
    for process in processes:
        if not isinstance(process, subprocess.Popen):
            process.shutdown()
            continue
        # The browser's whole group: its content processes too.
        end_process(process, group=process.args[0].endswith('firefox-esr'))


def run_bounded(session, work, processes, limit=120):
    """Runs a browser session within `limit` seconds: 0, or 1 with the failure
    said on standard error. Every process it started is ended and `work` goes,
    whatever happened."""
    try:
        asyncio.run(asyncio.wait_for(session, limit))
        return 0
    except Failure as failure:
        print(f'FAILED: {failure}', file=sys.stderr)
        return 1
    except asyncio.TimeoutError:
        print(f'FAILED: the run took over {limit} s', file=sys.stderr)
        return 1
    finally:
        end(processes)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--bin', required=True, help='directory of nxNMHost and nxpass-sim')
    parser.add_argument('--xpi', help='the Firefox build of the extension (default: BIN/../nxnmhost-firefox.xpi)')
    parser.add_argument('--wine', action='store_true', help='the Windows builds under Wine')
    parser.add_argument('--demo', action='store_true', help='say what happens')
    args = parser.parse_args()
    say = print if args.demo else (lambda *a: None)
    work = tempfile.mkdtemp(prefix='nxFirefox')
    processes = []
    if run_bounded(run(args, work, processes, say), work, processes):
        return 1
    if not args.demo:
        print('Firefox end to end' + (' (Windows host under Wine)' if args.wine else '') + ': passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
