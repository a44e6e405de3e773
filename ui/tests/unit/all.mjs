// The page scripts' own modules, tested without a page.
import './format.test.mjs';
import './keys.test.mjs';
