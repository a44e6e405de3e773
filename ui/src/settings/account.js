// The Account tab, and the parts of other tabs that follow the signed-in account.
import {
  getAccount,
  openBilling,
  openTranscriptionSettings,
  setHistorySync,
  signIn,
  signOut,
} from './commands.js';
import { loadDictionary } from './dictionary.js';
import { byId, isShowing, shared, showAccountError, updateSettings } from './frame.js';
import { capitalize, transcriptionText, usageView } from './format.js';
import { renderProfile } from './home.js';

export async function loadAccount() {
  try {
    shared.signedInAccount = (await getAccount()) ?? null;
    showAccountError(null);
  } catch (error) {
    showAccountError(String(error));
  }
  renderAccount();
  if (isShowing('dictionary')) await loadDictionary();
}

function renderAccount() {
  renderProfile();
  const account = shared.signedInAccount;
  byId('signed-out').hidden = account !== null;
  byId('signed-in').hidden = account === null;
  byId('sync-field').hidden = account === null;
  if (!account) return;

  byId('account-email').textContent = account.email;
  byId('account-plan').textContent = `${capitalize(account.usage?.plan)} plan`;
  byId('sync-history').checked = account.historySyncEnabled === true;
  byId('transcription-setup').textContent = transcriptionText(account.transcription);

  const usage = usageView(account.usage ?? { secondsUsed: 0, secondsAllowed: null });
  const bar = byId('usage-bar');
  bar.hidden = usage.bar === null;
  bar.value = usage.bar ?? 0;
  byId('usage-text').textContent = usage.text;
}

// A failure of a button that opens the browser goes to the error line; the answers are not used.
async function orShowError(call) {
  try {
    await call();
  } catch (error) {
    showAccountError(String(error));
  }
}

export function attachAccount() {
  byId('sign-in').addEventListener('click', () => orShowError(signIn));
  byId('sign-out').addEventListener('click', async () => {
    try {
      await signOut();
    } catch (error) {
      showAccountError(String(error));
      return;
    }
    await loadAccount();
  });
  byId('manage-billing').addEventListener('click', () => orShowError(openBilling));
  byId('manage-transcription').addEventListener('click', () =>
    orShowError(openTranscriptionSettings),
  );
  byId('api-base-url-save').addEventListener('click', () =>
    updateSettings({ apiBaseUrl: byId('api-base-url').value.trim() }),
  );
  byId('sync-history').addEventListener('change', async (event) => {
    const box = event.target;
    const enabled = box.checked;
    try {
      shared.signedInAccount = await setHistorySync(enabled);
    } catch (error) {
      box.checked = !enabled;
      alert(`Could not update sync setting: ${error}`);
      return;
    }
    renderAccount();
  });
}
