#!/usr/bin/env python3
"""The whole job with a real browser: Debian's Chromium, headless, with the
extension of extension/, a login page served on 127.0.0.1, the real host
registered for the run's own profile by its own -install (and removed by
-uninstall at the end), and nxpass-sim holding a credential for that page.

  chromium_end_to_end.py --bin DIR [--wine] [--screenshot FILE] [--demo]

Checks that the login and password fields end up filled, that a page-XML
request of nxpass-sim returns the page's XML, and that closing the browser ends
the host within a second with its listener slot cleared. With --wine the host
and nxpass-sim are the Windows builds, run under Wine through a launcher
script; a Linux browser has no window a Windows host can find, so the host
publishes no listener slot and only the page's road is checked. --demo prints what it
sees instead of only checking it. Every wait has its own time-out; every
process it starts is ended by its id (the browser with its process group).
"""
import argparse
import base64
import fcntl
import hashlib
import http.server
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXTENSION = os.path.join(ROOT, 'extension')
HOST_NAME = 'com.orvane_password_manager'
LOGIN, PASSWORD = 'alice@example.org', 'correct horse battery staple'

LOGIN_PAGE = b'''<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Sign in - nxNMHost demo</title>
<style>body{font-family:sans-serif;margin:40px}label{display:block;margin:12px 0 4px}
input{font-size:16px;padding:6px;width:320px}button{margin-top:16px;font-size:16px}</style></head>
<body><h1>Sign in</h1>
<form id="signin" action="/signed-in" method="post">
<label for="login">Login</label><input id="login" name="login" type="text" autocomplete="username">
<label for="password">Password</label><input id="password" name="password" type="password">
<br><button type="submit">Sign in</button></form></body></html>
'''


class Failure(Exception):
    pass


def extension_id():
    with open(os.path.join(EXTENSION, 'manifest.json'), encoding='utf-8') as manifest:
        key = base64.b64decode(json.load(manifest)['key'])
    digest = hashlib.sha256(key).hexdigest()[:32]
    return ''.join(chr(ord('a') + int(c, 16)) for c in digest)


def serve_login_page():
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header('Content-Type', 'text/html; charset=utf-8')
            self.send_header('Content-Length', str(len(LOGIN_PAGE)))
            self.end_headers()
            self.wfile.write(LOGIN_PAGE)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Lines:
    """A child's output lines, collected by a thread."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.lines.put(line.decode('utf-8', 'replace').rstrip('\n'))

    def wait_for(self, predicate, timeout):
        for line in self.seen:
            if predicate(line):
                return line
        until = time.monotonic() + timeout
        while True:
            left = until - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            self.seen.append(line)
            if predicate(line):
                return line


class DevTools:
    """The browser's DevTools protocol over --remote-debugging-pipe (fds 3 and 4)."""

    def __init__(self, to_browser, from_browser):
        self.to_browser = to_browser
        self.replies = {}
        self.lock = threading.Condition()
        self.next_id = 0
        threading.Thread(target=self._read, args=(from_browser,), daemon=True).start()

    def _read(self, fd):
        buffer = b''
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                return
            buffer += chunk
            while b'\0' in buffer:
                text, buffer = buffer.split(b'\0', 1)
                message = json.loads(text)
                if 'id' in message:
                    with self.lock:
                        self.replies[message['id']] = message
                        self.lock.notify_all()

    def call(self, method, params=None, session=None, timeout=10):
        with self.lock:
            self.next_id += 1
            ident = self.next_id
        message = {'id': ident, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = session
        os.write(self.to_browser, json.dumps(message).encode() + b'\0')
        with self.lock:
            if not self.lock.wait_for(lambda: ident in self.replies, timeout):
                raise Failure(f'no answer to {method} within {timeout} s')
            reply = self.replies.pop(ident)
        if 'error' in reply:
            raise Failure(f'{method}: {reply["error"]}')
        return reply['result']


def host_processes(host):
    """Ids of the running processes of the host's executable."""
    found = []
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                if os.readlink(f'/proc/{entry}/exe') == host:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def alive(pid):
    try:
        with open(f'/proc/{pid}/stat') as stat:
            return stat.read().split(') ')[1][0] != 'Z'
    except OSError:
        return False


def start_browser(profile, url, environment, extension=True):
    """Chromium with the extension and the DevTools pipe, in a process group of its own.
    Without the extension, DevTools may load it later (Extensions.loadUnpacked)."""
    commands_read, commands_write = os.pipe()
    events_read, events_write = os.pipe()
    # Out of the way of 3 and 4, which the child gets them as.
    child_read = fcntl.fcntl(commands_read, fcntl.F_DUPFD, 10)
    child_write = fcntl.fcntl(events_write, fcntl.F_DUPFD, 10)

    def pipe_fds():
        os.dup2(child_read, 3)
        os.dup2(child_write, 4)

    arguments = [
        shutil.which('chromium') or '/usr/bin/chromium', '--headless', '--no-sandbox', '--disable-gpu',
        '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--window-size=900,600', f'--user-data-dir={profile}',
        '--remote-debugging-pipe', url,
    ]
    arguments[-2:-2] = ([f'--load-extension={EXTENSION}', f'--disable-extensions-except={EXTENSION}'] if extension
                        else ['--enable-unsafe-extension-debugging'])
    browser = subprocess.Popen(arguments, env=environment, preexec_fn=pipe_fds, pass_fds=(3, 4),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    for fd in (commands_read, events_write, child_read, child_write):
        os.close(fd)
    return browser, DevTools(commands_write, events_read)


def page_session(devtools, url, timeout):
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        for target in devtools.call('Target.getTargets')['targetInfos']:
            if target['type'] == 'page' and target['url'].startswith(url):
                return devtools.call('Target.attachToTarget', {'targetId': target['targetId'], 'flatten': True})['sessionId']
        time.sleep(0.1)
    raise Failure(f'no page of {url} within {timeout} s')


def field_values(devtools, session):
    expression = "JSON.stringify([document.getElementById('login').value, document.getElementById('password').value])"
    result = devtools.call('Runtime.evaluate', {'expression': expression, 'returnByValue': True}, session)
    # Before the page has its form the expression throws and has no value.
    value = result.get('result', {}).get('value')
    return json.loads(value) if isinstance(value, str) else ['', '']


def finish_under_wine(say, devtools, browser, host_pids, sim, sim_log):
    with open(host_pids) as file:
        hosts = [int(line) for line in file if line.strip()]
    close_browser(devtools, browser, hosts)
    say('browser closed; the Windows host ended within a second')
    sim.stdin.write(b'quit\n')
    sim.stdin.flush()
    sim.wait(20)
    return 0


def close_browser(devtools, browser, hosts):
    """Closes the browser; the hosts must end within a second of it."""
    try:
        devtools.call('Browser.close', timeout=5)
    except Failure:
        pass
    try:
        browser.wait(10)
    except subprocess.TimeoutExpired:
        raise Failure('the browser did not close')
    closed = time.monotonic()
    while any(alive(pid) for pid in hosts) and time.monotonic() - closed < 1.0:
        time.sleep(0.01)
    if any(alive(pid) for pid in hosts):
        raise Failure('the host still ran a second after the browser closed')


def as_user(work, host, switch):
    """Runs `host switch` as the user whose configuration is work/config: the
    invoking user, or "nobody" when that is the superuser (who would register
    for every user of the machine)."""
    environment = dict(os.environ, HOME=os.path.join(work, 'home'), XDG_CONFIG_HOME=os.path.join(work, 'config'))
    command = [host, switch]
    if switch == '-install':
        command.append(f'-extension={extension_id()}')
    if os.geteuid() == 0:
        command = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups'] + command
    done = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    if done.returncode != 0:
        raise Failure(f'nxNMHost {switch} failed ({done.returncode}): {done.stderr.decode(errors="replace")}')
    return done.stdout.decode(errors='replace')


def register_host(work, host, say):
    """nxNMHost -install for this run's user; returns the Chromium profile it registered for."""
    config = os.path.join(work, 'config')
    for directory in (config, os.path.join(work, 'home')):
        os.makedirs(directory, mode=0o777)
        os.chmod(directory, 0o777)
    os.chmod(work, 0o755)
    profile = os.path.join(config, 'chromium')
    manifest = os.path.join(profile, 'NativeMessagingHosts', HOST_NAME + '.json')
    output = as_user(work, host, '-install')
    if manifest not in output or not os.path.exists(manifest):
        raise Failure(f'nxNMHost -install wrote no manifest for Chromium: {output}')
    say(f'nxNMHost -install -extension={extension_id()}: {manifest}')
    return profile


def unregister_host(work, host, profile, say):
    """nxNMHost -uninstall leaves the profile as the browser left it, without the host's manifest."""
    before = sorted(os.listdir(profile))
    as_user(work, host, '-uninstall')
    after = sorted(os.listdir(profile))
    if after != [entry for entry in before if entry != 'NativeMessagingHosts']:
        raise Failure(f'nxNMHost -uninstall changed the profile: {before} became {after}')
    say('nxNMHost -uninstall removed its manifest and nothing else')


def windows_path(path):
    return 'Z:' + path.replace('/', '\\')


def run(args):
    bin_dir = os.path.abspath(args.bin)
    work = tempfile.mkdtemp(prefix='nxChromium')
    host_pids = os.path.join(work, 'host-pids')
    if args.wine:
        wine = '/usr/lib/wine/wine64'
        # The launcher the browser starts: it notes its process, which Wine's
        # loader then becomes, and runs the Windows host in it.
        host = os.path.join(work, 'nxNMHost-wine')
        with open(host, 'w') as launcher:
            launcher.write(f'#!/bin/sh\necho $$ >> "{host_pids}"\n'
                           f'exec "{wine}" "{os.path.join(bin_dir, "nxNMHost.exe")}" "$@"\n')
        os.chmod(host, 0o755)
        sim_command = [wine, os.path.join(bin_dir, 'nxpass-sim.exe')]
    else:
        host = os.path.realpath(os.path.join(bin_dir, 'nxNMHost'))
        sim_command = [os.path.join(bin_dir, 'nxpass-sim')]
    processes = []
    server = serve_login_page()
    say = print if args.demo else (lambda *a: None)
    try:
        runtime = os.path.join(work, 'runtime')
        os.mkdir(runtime, 0o700)
        environment = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        url = f'http://127.0.0.1:{server.server_address[1]}/login'

        if args.wine:
            # The Windows host registers in Wine's registry, which a Linux
            # browser does not read: the launcher is registered for this
            # profile only, naming the extension's origin.
            profile = os.path.join(work, 'profile')
            os.makedirs(os.path.join(profile, 'NativeMessagingHosts'))
            with open(os.path.join(profile, 'NativeMessagingHosts', HOST_NAME + '.json'), 'w') as manifest:
                json.dump({'name': HOST_NAME, 'description': 'nxNMHost', 'path': host, 'type': 'stdio',
                           'allowed_origins': [f'chrome-extension://{extension_id()}/']}, manifest)
        else:
            # The host registers itself, as a user would, for the browser
            # whose profile is this run's: Chromium reads the per-user
            # manifests from its profile directory.
            profile = register_host(work, host, say)
        credentials = os.path.join(work, 'credentials.json')
        with open(credentials, 'w') as file:
            json.dump({'credentials': [{'url': url, 'login': LOGIN, 'password': PASSWORD}]}, file)

        sim = subprocess.Popen(sim_command + ['--credentials', windows_path(credentials) if args.wine else credentials],
                               env=environment,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        processes.append(sim)
        sim_log = Lines(sim.stdout)
        if not sim_log.wait_for(lambda line: '"ready"' in line, 20):
            raise Failure('nxpass-sim did not start')
        say(f'password manager (nxpass-sim) ready, with a credential for {url}')

        before = set(host_processes(host))
        browser, devtools = start_browser(profile, url, environment)
        processes.append(browser)
        session = page_session(devtools, url, 30)
        say(f'browser (Chromium, headless) shows {url}')

        # The page load travels to the password manager and its answer into the page.
        until = time.monotonic() + 30
        values = ['', '']
        while time.monotonic() < until:
            values = field_values(devtools, session)
            if all(values):
                break
            time.sleep(0.1)
        if values != [LOGIN, PASSWORD]:
            raise Failure(f'the form was not filled: login {values[0]!r}, password of {len(values[1])} characters; '
                          f'nxpass-sim saw: {sim_log.seen}')
        say(f'filled: field "login" with {values[0]!r}, field "password" with {len(values[1])} characters '
            f'(the credential of {LOGIN!r})')
        callback = sim_log.wait_for(lambda line: 'TnxmWebBrowserAutofillCallback' in line, 20)
        if not callback or '"LoginID":"login-1"' not in callback:
            raise Failure(f'the password manager heard of no autofill: {sim_log.seen}')
        say('the extension reported the autofill back to the password manager')
        if args.screenshot:
            shot = devtools.call('Page.captureScreenshot', {'format': 'png'}, session)
            with open(args.screenshot, 'wb') as file:
                file.write(base64.b64decode(shot['data']))
            say(f'screenshot of the filled page: {args.screenshot}')

        # A request of the password manager answered by the page.
        if args.wine:
            return finish_under_wine(say, devtools, browser, host_pids, sim, sim_log)
        sim.stdin.write(b'getdomxml\n')
        sim.stdin.flush()
        answer = sim_log.wait_for(lambda line: '"request":"GetDOMXml"' in line, 20)
        if not answer or '"ok":true' not in answer or 'id=\\"password\\"' not in answer:
            raise Failure(f'no page XML for nxpass-sim: {answer}; host processes: '
                          f'{[pid for pid in host_processes(host) if pid not in before]}')
        say(f'the password manager asked for the page: {len(json.loads(answer)["Xml"])} characters of XML came back')

        # Closing the browser ends the host within a second and clears its slot.
        hosts = [pid for pid in host_processes(host) if pid not in before]
        if not hosts:
            raise Failure('no host process ran for the browser')
        close_browser(devtools, browser, hosts)
        say('browser closed; the host ended within a second')
        unregister_host(work, host, profile, say)
        sim.stdin.write(b'getdomxml\n')
        sim.stdin.flush()
        answer = sim_log.wait_for(lambda line: '"ok":false' in line, 20)
        if not answer:
            raise Failure('the host\'s listener slot still named a host')
        say('its listener slot is clear: the password manager finds no host')
        sim.stdin.write(b'quit\n')
        sim.stdin.flush()
        sim.wait(10)
        received = sorted({json.loads(line)['class'] for line in sim_log.seen if '"received"' in line})
        say(f'messages the password manager received from the host: {", ".join(received)}')
        return 0
    finally:
        server.shutdown()
        for process in processes:
            end_process(process, group=process is not processes[0])
        shutil.rmtree(work, ignore_errors=True)


def end_process(process, group=False):
    """Ends a process by its id and reaps it; with `group`, its whole process
    group (a browser's helpers, such as its crash handler, too)."""
    if group:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            pass
    elif process.poll() is None:
        process.kill()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--bin', required=True, help='directory of nxNMHost and nxpass-sim')
    parser.add_argument('--wine', action='store_true', help='the Windows builds under Wine')
    parser.add_argument('--screenshot', help='where to save a PNG of the filled page')
    parser.add_argument('--demo', action='store_true', help='say what happens')
    args = parser.parse_args()
    try:
        code = run(args)
    except Failure as failure:
        print(f'FAILED: {failure}', file=sys.stderr)
        return 1
    if not args.demo:
        print('Chromium end to end: passed')
    return code


if __name__ == '__main__':
    sys.exit(main())
