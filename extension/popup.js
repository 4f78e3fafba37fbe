// The toolbar button's popup: the connection's state in words and, for an
// error, the one thing to do about it; while connected, "Fill" asks the
// password manager again for the active tab's page. Opening it makes the
// background try to connect again.
'use strict';

const HOST_EXITED = 'Native host has exited.';

// The command a host's reason names after "to repair it, run: ", up to the
// parenthesis or semicolon that ends it outside quotes (a quoted path may
// hold either); null when it names none.
function repairCommandIn(reason) {
  const marker = 'to repair it, run: ';
  const start = reason.indexOf(marker);
  if (start < 0) return null;
  let quote = null;
  let end = start + marker.length;
  for (; end < reason.length; end++) {
    const c = reason[end];
    if (quote) {
      if (c === quote) quote = null;
    } else if (c === "'" || c === '"') {
      quote = c;
    } else if (c === '\\' && reason[end + 1] === "'") {
      end++;  // the shell's \' between two quoted parts
    } else if (c === ')' || c === ';') {
      break;
    }
  }
  return reason.slice(start + marker.length, end).trim() || null;
}

// A path as the shell it is pasted into reads it back: a Windows path in
// double quotes when it has a blank (for cmd), any other in single quotes
// unless it holds only harmless characters.
function shellPath(path) {
  if (/^[A-Za-z]:[\\/]|\\/.test(path)) return /\s/.test(path) ? `"${path}"` : path;
  if (/^[A-Za-z0-9_\/.,+@%=:-]+$/.test(path)) return path;
  return `'${path.replace(/'/g, "'\\''")}'`;
}

// One sentence on what to do, and a command to run when there is one.
function adviceFor(status) {
  if (status.connection === 'error') {
    if (status.hostError) {
      // The host started and said why it cannot serve (the state above shows
      // its reason): its repair, or registering it again where it really is.
      const repair = repairCommandIn(status.hostError.reason);
      if (repair) {
        return {text: 'nxNMHost cannot serve, for the reason above. Run this, then reopen this popup:', command: repair};
      }
      if (status.hostError.path) {
        return {text: 'nxNMHost cannot serve, for the reason above. If that names no fix, register it again ' +
                      'from where it is, then reopen this popup:',
                command: `${shellPath(status.hostError.path)} -install -extension=${status.extensionId}`};
      }
      return {text: 'nxNMHost cannot serve. Reinstall the nxnmhost package (or the MSI), then reopen this popup.'};
    }
    if (status.notRegistered) {
      return {text: 'nxNMHost is not installed, or not registered for this extension. Install the nxnmhost ' +
                    'package (Debian, Ubuntu) or the nxNMHost MSI (Windows); built from source, run this and ' +
                    'reopen this popup (with the path to nxNMHost if it is not on your PATH):',
              command: `nxNMHost -install -extension=${status.extensionId}`};
    }
    if (status.silent) {
      return {text: 'It may still be starting: wait a moment. If it stays, the host hangs: end its process and reopen this popup.'};
    }
    if (status.error === HOST_EXITED) {
      return {text: 'The host stopped; it is started again with the next page you load or when you reopen this popup.'};
    }
    return {text: 'Reopen this popup to try again; if it stays, reinstall nxNMHost.'};
  }
  if (status.connection === 'connecting') return {text: 'Waiting for the host to answer.'};
  if (status.unlocked === false) {
    return {text: 'Start or unlock the password manager to fill logins.'};
  }
  if (status.unlocked === true) return {text: 'Logins are filled as pages load.'};
  return {text: 'Waiting for the host to report the password manager.'};
}

function show(status) {
  document.getElementById('state').textContent = status.badge.title;
  const advice = adviceFor(status);
  document.getElementById('advice').textContent = advice.text;
  const command = document.getElementById('command');
  command.hidden = !advice.command;
  command.textContent = advice.command || '';
  document.getElementById('fill').hidden = status.connection !== 'connected';
}

document.getElementById('fill').addEventListener('click', () => {
  const said = document.getElementById('filled');
  said.hidden = false;
  said.textContent = 'Asking…';
  chrome.runtime.sendMessage({kind: 'fill'}).then((answer) => {
    said.textContent = answer && answer.text ? answer.text : 'Not asked.';
  }, (error) => {
    said.textContent = `Not asked: ${error.message}`;
  });
});

chrome.runtime.onMessage.addListener((message) => {
  if (message && message.kind === 'status') show(message.status);
});

chrome.runtime.sendMessage({kind: 'getStatus'}).then(show, (error) => {
  document.getElementById('state').textContent = `The extension did not answer: ${error.message}`;
});
