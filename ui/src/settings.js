import { invoke } from './bridge.js';

const version = document.getElementById('version');
invoke('app_version').then(
  (text) => {
    version.textContent = `Version ${text}`;
  },
  (error) => {
    version.textContent = error;
    version.classList.add('error');
  },
);
