// The settings window's page: everything is attached first, then the stored settings are read
// and the tabs load. Without the settings nothing else loads.
import {
  onAccountChanged,
  onAccountError,
  onHistoryChanged,
  onUpdateChanged,
  onUpdateShow,
} from './events.js';
import { attachAccount, loadAccount } from './settings/account.js';
import { appVersion, getSettings, getUpdateStatus } from './settings/commands.js';
import { attachDictionary, loadDictionary } from './settings/dictionary.js';
import {
  registerLoaders,
  renderSettings,
  revealAccountError,
  shared,
  showTab,
} from './settings/frame.js';
import { attachGeneral, loadMicrophones } from './settings/general.js';
import { attachHistory, loadHistory } from './settings/history.js';
import { attachHome, loadHome } from './settings/home.js';
import { attachUpdates, checkForUpdates, setUpdateStatus } from './settings/updates.js';

registerLoaders({
  home: loadHome,
  dictionary: loadDictionary,
  history: loadHistory,
  account: loadAccount,
  updates: checkForUpdates,
});

for (const button of document.querySelectorAll('.tab')) {
  button.addEventListener('click', () => showTab(button.dataset.tab));
}
attachGeneral();
attachHome();
attachHistory();
attachDictionary();
attachAccount();
attachUpdates();

onAccountChanged(() => loadAccount());
onAccountError((message) => revealAccountError(message));
onHistoryChanged(() => {
  loadHistory();
  loadHome();
});
onUpdateChanged((status) => setUpdateStatus(status));
onUpdateShow(() => showTab('updates'));

async function start() {
  try {
    shared.settingsCopy = await getSettings();
  } catch (error) {
    console.error('could not read the settings:', error);
    return;
  }
  renderSettings();
  loadHome();
  loadMicrophones();
  loadAccount();
  try {
    shared.appVersionText = String(await appVersion());
  } catch (error) {
    console.error('could not read the version:', error);
  }
  try {
    setUpdateStatus(await getUpdateStatus());
  } catch (error) {
    console.error('could not read the update status:', error);
  }
}

start();
