#!/usr/bin/python3
"""A login form filled in Firefox by the installed host, as a user meets it:
Debian's Firefox ESR, headless, with the extension's Firefox build from where
the package put it, a fresh home with no registration of its own (so Firefox
can find the host only through the system manifest the package installed), a
login page on 127.0.0.1 and the installed simulated password manager.

  installed_firefox.py --xpi FILE --sim PROGRAM [--host PATH] [--manifest FILE]

Checks that the popup reports the connection, that the form is filled and
the password manager hears of it, and that Firefox started the host through
the system manifest (Firefox passes the manifest it used as the host's first
argument; --manifest, default /usr/lib/mozilla/native-messaging-hosts/...).

Builds on tests/browser/firefox_end_to_end.py (its profile, browser, BiDi and
page helpers; python3-websockets, hence /usr/bin/python3); every process it
starts is ended by its id.
"""
import argparse
import asyncio
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'browser'))
import firefox_end_to_end as ff  # noqa: E402
import websockets  # noqa: E402

SYSTEM_MANIFEST = f'/usr/lib/mozilla/native-messaging-hosts/{ff.HOST_NAME}.json'


async def run(args, work, processes):
    server = ff.serve_login_page()
    processes.append(server)
    port = server.server_address[1]
    url = f'http://127.0.0.1:{port}/login'
    runtime = os.path.join(work, 'runtime')
    os.mkdir(runtime, 0o700)
    for folder in ('home', 'config'):
        os.mkdir(os.path.join(work, folder), 0o700)
    environment = ff.firefox_environment(work, runtime)

    credentials = os.path.join(work, 'credentials.json')
    with open(credentials, 'w') as file:
        json.dump({'credentials': [{'url': f'http://127.0.0.1:{port}/', 'login': ff.LOGIN,
                                    'password': ff.PASSWORD}]}, file)
    sim = subprocess.Popen([args.sim, '--credentials', credentials], env=environment, stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    processes.append(sim)
    sim_log = ff.Lines(sim.stdout)
    if not sim_log.wait_for(lambda line: '"ready"' in line, ff.STEP_TIMEOUT):
        raise ff.Failure('the simulated password manager did not start')

    before = set(ff.host_processes(args.host))
    browser, _, address = ff.start_browser(ff.make_profile(work, args.xpi), environment)
    processes.append(browser)
    socket = await asyncio.wait_for(websockets.connect(address + '/session', max_size=None, ping_interval=None),
                                    ff.STEP_TIMEOUT)
    bidi = ff.Bidi(socket)
    await bidi.call('session.new', {'capabilities': {}}, timeout=ff.STEP_TIMEOUT)
    context = (await bidi.call('browsingContext.getTree', {}))['contexts'][0]['context']
    quiet = lambda *_: None  # noqa: E731
    await ff.check_popup(bidi, lambda state, _: state == 'Connected; the password manager is unlocked', quiet)
    await ff.check_fill(bidi, context, url, sim_log, quiet)

    hosts = [pid for pid in ff.host_processes(args.host) if pid not in before]
    if not hosts:
        raise ff.Failure(f'no process of {args.host} served Firefox')
    with open(f'/proc/{hosts[0]}/cmdline', 'rb') as file:
        arguments = file.read().split(b'\0')[1:-1]
    if not arguments or arguments[0] != args.manifest.encode():
        raise ff.Failure(f'Firefox started the host with {arguments}, not through {args.manifest}')
    await ff.close_browser(bidi, browser, hosts)
    sim.stdin.write(b'quit\n')
    sim.stdin.flush()
    await asyncio.to_thread(sim.wait, 20)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--xpi', required=True, help="the installed Firefox build of the extension")
    parser.add_argument('--sim', required=True, help='the installed simulated password manager')
    parser.add_argument('--host', default='/usr/bin/nxNMHost', help='the installed host')
    parser.add_argument('--manifest', default=SYSTEM_MANIFEST, help='the manifest Firefox must find')
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix='nxInstalledFirefox')
    os.chmod(work, 0o700)
    processes = []
    return ff.run_bounded(run(args, work, processes), work, processes)


if __name__ == '__main__':
    sys.exit(main())
