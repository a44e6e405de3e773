// The Updates tab and the sidebar's badge; one check or install at a time.
import { checkForUpdate, installUpdate } from './commands.js';
import { byId, shared } from './frame.js';

let checkingUpdate = false;
let installingUpdate = false;

const errorLine = byId('update-error');

function showError(text) {
  errorLine.textContent = text ?? '';
  errorLine.hidden = text === null;
}

export function setUpdateStatus(status) {
  shared.lastUpdateStatus = status ?? null;
  renderUpdates();
}

function renderUpdates() {
  const status = shared.lastUpdateStatus;
  const available = status?.updateAvailable === true;
  const version = status ? status.currentVersion : shared.appVersionText;
  const versionLine = version ? `Version ${version}` : '';
  byId('update-badge').hidden = !available;

  let title;
  let versions = versionLine;
  if (available) {
    title = `Orvane ${status.latestVersion} is available`;
    versions = `You have version ${version}.`;
  } else if (status) {
    title = 'Orvane is up to date';
  } else {
    title = checkingUpdate ? 'Checking for updates\u2026' : 'Updates';
  }
  byId('update-title').textContent = title;
  byId('update-versions').textContent = versions;

  const check = byId('update-check');
  check.disabled = checkingUpdate || installingUpdate;
  check.textContent = checkingUpdate ? 'Checking\u2026' : 'Check now';

  const canInstall = status?.canInstall === true;
  const install = byId('update-install');
  install.hidden = !available;
  install.disabled = installingUpdate;
  install.textContent = installingUpdate
    ? 'Downloading\u2026'
    : canInstall
      ? 'Update now'
      : 'Download';

  const hint = byId('update-install-hint');
  hint.hidden = !available;
  hint.textContent = canInstall
    ? 'The update is downloaded and installed, then Orvane restarts.'
    : 'Opens the download page in your browser.';

  const notes = available && typeof status.notes === 'string' ? status.notes : '';
  byId('update-notes-field').hidden = notes === '';
  byId('update-notes').textContent = notes;
}

export async function checkForUpdates() {
  if (checkingUpdate || installingUpdate) return;
  checkingUpdate = true;
  renderUpdates();
  try {
    shared.lastUpdateStatus = await checkForUpdate();
    showError(null);
  } catch (error) {
    showError(`Could not check for updates: ${error}`);
  }
  checkingUpdate = false;
  renderUpdates();
}

async function install() {
  // The button stays clickable during a check; a second run beside it would race it.
  if (checkingUpdate || installingUpdate) return;
  installingUpdate = true;
  showError(null);
  renderUpdates();
  try {
    await installUpdate();
  } catch (error) {
    showError(`Could not install the update: ${error}`);
  }
  installingUpdate = false;
  renderUpdates();
}

export function attachUpdates() {
  byId('update-check').addEventListener('click', checkForUpdates);
  byId('update-install').addEventListener('click', install);
}
