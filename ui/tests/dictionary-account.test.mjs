// The Dictionary and Account tabs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { answer, emit } from './support.mjs';
import {
  ACCOUNT,
  DICTIONARY,
  SETTINGS,
  argsOf,
  entries,
  idle,
  ok,
  openStarted,
  pageCalls,
  scripted,
  shownText,
  untilCalled,
  untilText,
  closeEachTest,
} from './settings-fixture.mjs';

const FULL = { ...DICTIONARY, entries: entries(50), maxEntries: 50 };

describe('Dictionary tab', () => {
  let settings;
  closeEachTest();

  async function openDictionary(overrides) {
    settings = await openStarted(overrides, 'dictionary');
    return settings.page;
  }

  const form = (page) =>
    page.evaluate(() => ({
      title: document.getElementById('dictionary-form-title').textContent,
      term: document.getElementById('dictionary-term').value,
      replacements: document.getElementById('dictionary-replacements').value,
      submit: document.getElementById('dictionary-submit').textContent,
      disabled: document.getElementById('dictionary-submit').disabled,
      cancel: !document.getElementById('dictionary-cancel').hidden,
    }));

  test('the words, their count and the biasing line', async () => {
    const page = await openDictionary();
    const items = await page.$$eval('#dictionary-list .item', (rows) =>
      rows.map((row) => row.innerText.split('\n')),
    );
    assert.deepEqual(items, [
      ['Orvane', 'Replaces or vane, orvain', 'Edit', 'Remove'],
      ['CBOM', 'Replaces SBOM, sea bomb', 'Edit', 'Remove'],
      ['Kubernetes', 'Edit', 'Remove'],
    ]);
    assert.equal(await shownText(page, '#dictionary-count'), '3 of 50');
    assert.equal(await shownText(page, '#dictionary-empty'), null);
    assert.equal(
      await shownText(page, '#dictionary-bias'),
      'Every word is sent to Mistral with your recording so it leans towards your spelling (works best in English). Words that still come out wrong are fixed using \u201cOften written as\u201d.',
    );

    await answer(
      scripted({ get_dictionary: ok({ ...DICTIONARY, entries: [], contextBias: false }) }),
    );
    await page.click('.tab[data-tab="dictionary"]');
    await untilText(page, '#dictionary-empty', 'No words yet. Add one above.');
    assert.equal(
      await shownText(page, '#dictionary-bias'),
      "Your current model doesn't support Mistral's context biasing, so only the \u201cOften written as\u201d fixes apply. Pick a Voxtral Mini Transcribe model under Account \u2192 Transcription to use it.",
    );
  });

  test('adding sends the trimmed term and the non-empty pieces, then empties the form', async () => {
    const page = await openDictionary();
    await page.fill('#dictionary-term', '  CBOM ');
    await page.fill('#dictionary-replacements', '  SBOM ,  , sea bomb ,');
    await page.press('#dictionary-replacements', 'Enter');
    await untilCalled(page, 'get_dictionary', 2);
    await idle(page);
    assert.deepEqual(argsOf(await pageCalls(page), 'add_dictionary_entry'), [
      { term: 'CBOM', replacements: ['SBOM', 'sea bomb'] },
    ]);
    assert.deepEqual(await form(page), {
      title: 'Add a word',
      term: '',
      replacements: '',
      submit: 'Add word',
      disabled: false,
      cancel: false,
    });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dictionary-term');
  });

  test('a term of blanks sends nothing; a refused word keeps the form and says why', async () => {
    const page = await openDictionary({
      add_dictionary_entry: { error: 'The term has already been taken.' },
    });
    await page.fill('#dictionary-term', '   ');
    await page.click('#dictionary-submit');
    await idle(page);
    assert.ok(!(await pageCalls(page)).some((c) => c.cmd === 'add_dictionary_entry'));

    await page.fill('#dictionary-term', 'Orvane');
    await page.fill('#dictionary-replacements', 'orvain');
    await page.click('#dictionary-submit');
    await untilText(page, '#dictionary-error', 'The term has already been taken.');
    await idle(page);
    // The reload after the attempt leaves the reason showing.
    assert.equal(await shownText(page, '#dictionary-error'), 'The term has already been taken.');
    assert.equal((await pageCalls(page)).filter((c) => c.cmd === 'get_dictionary').length, 2);
    const shown = await form(page);
    assert.equal(shown.term, 'Orvane');
    assert.equal(shown.replacements, 'orvain');
    assert.equal(shown.disabled, false);
  });

  test('a full dictionary disables adding, and editing at the limit is allowed', async () => {
    const page = await openDictionary({ get_dictionary: ok(FULL) });
    assert.equal(await shownText(page, '#dictionary-count'), '50 of 50');
    assert.deepEqual(await form(page), {
      title: 'Your dictionary is full (50 words). Remove a word to add another.',
      term: '',
      replacements: '',
      submit: 'Add word',
      disabled: true,
      cancel: false,
    });

    await page.click('#dictionary-list .item:nth-child(3) button.secondary:not(.danger)');
    assert.deepEqual(await form(page), {
      title: 'Edit "Term 3"',
      term: 'Term 3',
      replacements: 'term 3, turm 3',
      submit: 'Save',
      disabled: false,
      cancel: true,
    });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dictionary-term');
    await page.fill('#dictionary-replacements', 'term three,, turm 3 ');
    await page.click('#dictionary-submit');
    await untilCalled(page, 'get_dictionary', 2);
    await idle(page);
    assert.deepEqual(argsOf(await pageCalls(page), 'update_dictionary_entry'), [
      { id: 3, term: 'Term 3', replacements: ['term three', 'turm 3'] },
    ]);
    assert.equal(
      (await form(page)).title,
      'Your dictionary is full (50 words). Remove a word to add another.',
    );
    assert.equal((await form(page)).disabled, true);

    // Cancel ends an edit without sending anything.
    await page.click('#dictionary-list .item:nth-child(1) button.secondary:not(.danger)');
    await page.click('#dictionary-cancel');
    assert.equal(
      (await form(page)).title,
      'Your dictionary is full (50 words). Remove a word to add another.',
    );
    assert.equal((await form(page)).term, '');
  });

  test('removing the word being edited ends the edit; a failed removal says which word', async () => {
    const page = await openDictionary();
    await page.click('#dictionary-list .item:nth-child(2) button.secondary:not(.danger)');
    await page.click('#dictionary-list .item:nth-child(2) button.danger');
    await untilCalled(page, 'get_dictionary', 2);
    await idle(page);
    assert.deepEqual(argsOf(await pageCalls(page), 'delete_dictionary_entry'), [{ id: 2 }]);
    assert.deepEqual((await form(page)).title, 'Add a word');
    assert.deepEqual((await form(page)).term, '');

    await answer(
      scripted({
        delete_dictionary_entry: { error: 'unexpected response from server (404): gone' },
      }),
    );
    await page.click('#dictionary-list .item:nth-child(1) button.danger');
    await untilText(
      page,
      '#dictionary-error',
      'Could not remove "Orvane": unexpected response from server (404): gone',
    );
    await idle(page);
    assert.equal((await pageCalls(page)).filter((c) => c.cmd === 'get_dictionary').length, 2);
  });

  test('signed out: only the sign-in line, no command; signing in loads the words', async () => {
    const page = await openDictionary({ get_account: ok(null) });
    assert.equal(
      await shownText(page, '#dictionary-signed-out'),
      'Sign in on the Account page to build your dictionary.',
    );
    assert.equal(await shownText(page, '#dictionary-signed-in'), null);
    assert.ok(!(await pageCalls(page)).some((c) => c.cmd === 'get_dictionary'));

    await answer(scripted());
    await emit('settings', 'account://changed');
    await untilText(page, '#dictionary-count', '3 of 50');
    assert.equal(await shownText(page, '#dictionary-signed-out'), null);
  });

  test('a dictionary that cannot be loaded says so', async () => {
    const page = await openDictionary({ get_dictionary: { error: 'network error: timed out' } });
    assert.equal(
      await shownText(page, '#dictionary-error'),
      'Could not load your dictionary: network error: timed out',
    );
  });
});

describe('Account tab', () => {
  let settings;
  closeEachTest();

  async function openAccount(overrides) {
    settings = await openStarted(overrides, 'account');
    return settings.page;
  }

  const usage = (page) =>
    page.evaluate(() => {
      const bar = document.getElementById('usage-bar');
      const width = (node) => Math.round(node.getBoundingClientRect().width);
      return {
        bar: bar.hidden ? null : bar.value,
        acrossTheRow: width(bar) === width(bar.closest('.field')),
        text: document.getElementById('usage-text').textContent,
      };
    });

  const cases = [
    {
      name: 'unlimited',
      account: { ...ACCOUNT, usage: { ...ACCOUNT.usage, secondsAllowed: null } },
      usage: { bar: null, text: '31 min used \u00b7 unlimited' },
      setup: 'Included minutes \u00b7 voxtral-mini',
    },
    {
      name: '1,830 of 3,600 seconds, with an own key',
      account: {
        ...ACCOUNT,
        transcription: { ...ACCOUNT.transcription, ownKey: true, model: 'voxtral-small' },
      },
      usage: { bar: 1830 / 3600, text: '31 min of 60 min used \u00b7 resets Aug 1, 2025' },
      setup: 'Your Mistral key \u00b7 voxtral-small',
    },
    {
      name: 'over the allowance, no transcription set-up',
      account: { ...ACCOUNT, usage: { ...ACCOUNT.usage, secondsUsed: 4000 }, transcription: null },
      usage: { bar: 1, text: '67 min of 60 min used \u00b7 resets Aug 1, 2025' },
      setup: 'Included Mistral minutes',
    },
  ];
  for (const c of cases) {
    test(`signed in: ${c.name}`, async () => {
      const page = await openAccount({ get_account: ok(c.account) });
      assert.equal(await shownText(page, '#signed-out'), null);
      assert.equal(await shownText(page, '#account-email'), 'ada@example.org');
      assert.equal(await shownText(page, '#account-plan'), 'Pro plan');
      assert.equal(await page.textContent('#profile-detail'), 'ada@example.org \u00b7 Pro plan');
      const shown = await usage(page);
      assert.equal(shown.text, c.usage.text);
      if (c.usage.bar === null) assert.equal(shown.bar, null);
      else {
        assert.ok(Math.abs(shown.bar - c.usage.bar) < 1e-6, `bar at ${shown.bar}`);
        assert.ok(shown.acrossTheRow, 'the bar is narrower than its row');
      }
      assert.equal(await shownText(page, '#transcription-setup'), c.setup);
    });
  }

  test('the buttons: subscription and transcription pages, sign out', async () => {
    const page = await openAccount();
    await page.click('#manage-billing');
    await page.click('#manage-transcription');
    await answer(scripted({ get_account: ok(null) }));
    await page.click('#sign-out');
    await untilText(page, '#sign-in', 'Sign in with browser');
    const calls = (await pageCalls(page)).map((c) => c.cmd);
    assert.deepEqual(calls.slice(-4), [
      'open_billing',
      'open_transcription_settings',
      'sign_out',
      'get_account',
    ]);
    assert.equal(await shownText(page, '#signed-in'), null);
  });

  test('signed out: sign in, and the server address under Advanced', async () => {
    const page = await openAccount({
      get_account: ok(null),
      sign_in: { error: 'relative URL without a base' },
      save_settings: ok({ ...SETTINGS, apiBaseUrl: 'http://localhost:8080' }),
    });
    assert.equal(
      await shownText(page, '#signed-out p'),
      "Sign in to start dictating. You'll be sent to your browser and brought back here automatically.",
    );
    await page.click('#sign-in');
    await untilText(page, '#account-error', 'relative URL without a base');
    assert.ok(await page.isVisible('#tab-account'));

    assert.equal(await page.isVisible('#api-base-url'), false, 'Advanced starts collapsed');
    await page.click('.advanced summary');
    assert.equal(await page.inputValue('#api-base-url'), 'https://orvane.example');
    await page.fill('#api-base-url', '  http://localhost:8080  ');
    await page.click('#api-base-url-save');
    await untilCalled(page, 'save_settings');
    await idle(page);
    assert.equal(
      argsOf(await pageCalls(page), 'save_settings')[0].settings.apiBaseUrl,
      'http://localhost:8080',
    );
    assert.equal(await page.inputValue('#api-base-url'), 'http://localhost:8080');
  });

  test('a failed account load shows its error and keeps the last account', async () => {
    const page = await openAccount();
    await answer(scripted({ get_account: { error: 'network error: connection refused' } }));
    await page.click('.tab[data-tab="account"]');
    await untilText(page, '#account-error', 'network error: connection refused');
    assert.equal(await shownText(page, '#account-email'), 'ada@example.org');
    assert.equal(await page.textContent('#profile-greeting'), 'Welcome back, Ada');

    await answer(scripted());
    await page.click('.tab[data-tab="account"]');
    await idle(page);
    assert.equal(await shownText(page, '#account-error'), null);
  });
});
