// The page tests, run in one process so the suite shares one host and one browser.
import './pill.test.mjs';
import './bridge.test.mjs';
import './policy.test.mjs';
import './settings-frame.test.mjs';
import './settings-tab.test.mjs';
import './home-history.test.mjs';
import './dictionary-account.test.mjs';
import './updates.test.mjs';
import './screenshots.test.mjs';
