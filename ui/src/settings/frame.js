// What the settings page's tabs share: the state, tab switching, the error line of the Account
// tab and the one queue through which settings are saved.
import { saveSettings } from './commands.js';
import { formatShortcutForDisplay, platformFromUserAgent } from './keys.js';

export const byId = (id) => document.getElementById(id);

// An element with its class and text; texts are always set as text, never parsed as markup.
export function element(tag, { className, text, title } = {}, ...children) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  if (title !== undefined) node.title = title;
  node.append(...children);
  return node;
}

export const platform = platformFromUserAgent(navigator.userAgent);

export const shared = {
  settingsCopy: null,
  signedInAccount: null,
  appVersionText: '',
  lastUpdateStatus: null,
  pendingSaves: 0,
  captureController: null,
};

let saveChain = Promise.resolve();

const loaders = {};

// The tab loaders, by `data-tab` value; a tab without one loads nothing.
export function registerLoaders(byTab) {
  Object.assign(loaders, byTab);
}

export function isShowing(tab) {
  return byId(`tab-${tab}`).classList.contains('active');
}

// Shows the tab and starts its loader; gives back the loader's promise.
export function showTab(tab) {
  for (const button of document.querySelectorAll('.tab')) {
    button.classList.toggle('active', button.dataset.tab === tab);
  }
  for (const panel of document.querySelectorAll('.panel')) {
    panel.classList.toggle('active', panel.id === `tab-${tab}`);
  }
  return Promise.resolve(loaders[tab]?.());
}

export function showAccountError(text) {
  const line = byId('account-error');
  line.textContent = text ?? '';
  line.hidden = text === null || text === undefined;
}

// The account load that showing the tab starts clears the line; the message goes in after it.
export async function revealAccountError(message) {
  await showTab('account');
  showAccountError(String(message ?? ''));
}

// Saves run one after another, each on top of the record the previous one stored; the controls
// are redrawn from the stored record once the queue is empty, so quick changes are not undone by
// the answers of earlier saves.
export function updateSettings(patch) {
  shared.pendingSaves += 1;
  saveChain = saveChain.then(async () => {
    try {
      // Without the stored record a save would send defaults for every other setting.
      if (!shared.settingsCopy) throw 'the settings have not been loaded';
      shared.settingsCopy = await saveSettings({ ...shared.settingsCopy, ...patch });
    } catch (error) {
      alert(`Could not save settings: ${error}`);
    } finally {
      shared.pendingSaves -= 1;
      if (shared.pendingSaves === 0) renderSettings();
    }
  });
  return saveChain;
}

export function selectMicrophone(microphone) {
  const list = byId('microphone');
  list.value = microphone ?? '';
  // A device that is gone selects nothing rather than the first entry.
  if (list.value !== (microphone ?? '')) list.selectedIndex = -1;
}

export function renderSettings() {
  const settings = shared.settingsCopy;
  if (!settings) return;
  const shortcut = formatShortcutForDisplay(settings.shortcut, platform);
  byId('shortcut-label').textContent = shortcut;
  byId('home-shortcut').textContent = shortcut;
  const languages = settings.languages ?? [];
  for (const box of byId('languages').querySelectorAll('input[type=checkbox]')) {
    box.checked = box.value === '' ? languages.length === 0 : languages.includes(box.value);
  }
  selectMicrophone(settings.microphone);
  byId('restore-clipboard').checked = settings.restoreClipboard === true;
  byId('launch-at-login').checked = settings.launchAtLogin === true;
  byId('save-history').checked = settings.saveHistoryLocally === true;
  byId('api-base-url').value = settings.apiBaseUrl ?? '';
}
