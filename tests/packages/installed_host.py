#!/usr/bin/env python3
"""A login form filled by an installed host, as a user meets it: a real
headless Chromium with the extension from where the package put it, a fresh
profile with nothing registered in it, a login page on 127.0.0.1 and a
simulated password manager holding its login.

  installed_host.py --extension DIR --sim PROGRAM [--host PATH]
  installed_host.py --extension DIR --sim PROGRAM --wine-host EXE --manifest FILE

The first form is the Debian package's: Chromium finds the host through the
system manifest the package installed, and the host processes must be PATH
(default /usr/bin/nxNMHost). The second is an MSI's under Wine: a Linux
browser reads no Windows registry, so the profile gets the installed manifest
FILE (the one the registry names) with its "path" replaced by a launcher that
runs the installed EXE under Wine; PROGRAM is then nxpass-sim.exe.

Builds on tests/browser/chromium_end_to_end.py (its page, browser and
DevTools helpers); every process it starts is ended by its id.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'browser'))
import chromium_end_to_end as e2e  # noqa: E402

WINE = '/usr/lib/wine/wine64'


def wait_for_fill(devtools, session, sim_log):
    until = time.monotonic() + 30
    values = ['', '']
    while time.monotonic() < until:
        values = e2e.field_values(devtools, session)
        if all(values):
            break
        time.sleep(0.1)
    if values != [e2e.LOGIN, e2e.PASSWORD]:
        raise e2e.Failure(f'the form was not filled: login {values[0]!r}, password of {len(values[1])} characters; '
                          f'the password manager saw: {sim_log.seen}')
    callback = sim_log.wait_for(lambda line: 'TnxmWebBrowserAutofillCallback' in line, 20)
    if not callback or '"LoginID":"login-1"' not in callback:
        raise e2e.Failure(f'the password manager heard of no autofill: {sim_log.seen}')


def wine_launcher(work, exe, pids):
    launcher = os.path.join(work, 'nxNMHost-wine')
    with open(launcher, 'w') as file:
        file.write(f'#!/bin/sh\necho $$ >> "{pids}"\nexec "{WINE}" "{exe}" "$@"\n')
    os.chmod(launcher, 0o755)
    return launcher


def profile_manifest(profile, installed, launcher):
    """The installed manifest, naming the launcher instead of the Windows path."""
    with open(installed, encoding='utf-8') as file:
        manifest = json.load(file)
    origin = f'chrome-extension://{e2e.extension_id()}/'
    if manifest.get('name') != e2e.HOST_NAME or origin not in manifest.get('allowed_origins', []):
        raise e2e.Failure(f'the installed manifest {installed} does not register {e2e.HOST_NAME} for {origin}: {manifest}')
    manifest['path'] = launcher
    os.makedirs(os.path.join(profile, 'NativeMessagingHosts'))
    with open(os.path.join(profile, 'NativeMessagingHosts', e2e.HOST_NAME + '.json'), 'w') as file:
        json.dump(manifest, file)


def run(args):
    e2e.EXTENSION = os.path.abspath(args.extension)
    work = tempfile.mkdtemp(prefix='nxInstalled')
    os.chmod(work, 0o700)
    server = e2e.serve_login_page()
    processes = []
    try:
        runtime = os.path.join(work, 'runtime')
        os.mkdir(runtime, 0o700)
        for folder in ('home', 'config'):
            os.mkdir(os.path.join(work, folder), 0o700)
        # Nothing of the caller's own configuration: the browser finds the
        # host only where the package registered it.
        environment = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=os.path.join(work, 'home'),
                           XDG_CONFIG_HOME=os.path.join(work, 'config'))
        url = f'http://127.0.0.1:{server.server_address[1]}/login'
        profile = os.path.join(work, 'profile')
        pids = os.path.join(work, 'host-pids')
        if args.wine_host:
            profile_manifest(profile, args.manifest, wine_launcher(work, args.wine_host, pids))
            sim_command = [WINE, args.sim]
        else:
            os.mkdir(profile, 0o700)
            sim_command = [args.sim]
        credentials = os.path.join(work, 'credentials.json')
        with open(credentials, 'w') as file:
            json.dump({'credentials': [{'url': url, 'login': e2e.LOGIN, 'password': e2e.PASSWORD}]}, file)
        sim = subprocess.Popen(sim_command + ['--credentials', e2e.windows_path(credentials) if args.wine_host
                                              else credentials],
                               env=environment, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
        processes.append(sim)
        sim_log = e2e.Lines(sim.stdout)
        if not sim_log.wait_for(lambda line: '"ready"' in line, 30):
            raise e2e.Failure('the simulated password manager did not start')

        browser, devtools = e2e.start_browser(profile, url, environment)
        processes.append(browser)
        session = e2e.page_session(devtools, url, 30)
        wait_for_fill(devtools, session, sim_log)

        if args.wine_host:
            with open(pids) as file:
                hosts = [int(line) for line in file if line.strip()]
        else:
            hosts = e2e.host_processes(args.host)
            if not hosts:
                raise e2e.Failure(f'no process of {args.host} served the browser')
        e2e.close_browser(devtools, browser, hosts)
        sim.stdin.write(b'quit\n')
        sim.stdin.flush()
        sim.wait(20)
        return 0
    finally:
        server.shutdown()
        for process in processes:
            e2e.end_process(process, group=process is not processes[0])
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--extension', required=True, help='the installed extension folder')
    parser.add_argument('--sim', required=True, help='the simulated password manager')
    parser.add_argument('--host', default='/usr/bin/nxNMHost', help='the installed host (Linux)')
    parser.add_argument('--wine-host', help='the installed nxNMHost.exe, as a Windows path')
    parser.add_argument('--manifest', help='the installed manifest the registry names (with --wine-host)')
    args = parser.parse_args()
    if bool(args.wine_host) != bool(args.manifest):
        parser.error('--wine-host and --manifest go together')
    try:
        run(args)
    except e2e.Failure as failure:
        print(f'FAILED: {failure}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
