// The three page steps of the page tools benchmark, driven by playwright-core on Debian's
// Chromium against the page the benchmark serves: navigate (until load), click a button and
// type into a field. Prints one JSON object: the median milliseconds of each step.
//   node bench/playwright/steps.mjs <page url> [iterations]
import { chromium } from 'playwright-core';

const url = process.argv[2];
const iterations = Number(process.argv[3] || 20);
if (!url) {
  console.error('usage: steps.mjs <page url> [iterations]');
  process.exit(2);
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage();
const times = { navigate: [], click: [], type: [] };
const timed = async (name, step) => {
  const start = performance.now();
  await step();
  times[name].push(performance.now() - start);
};
await page.goto(url, { waitUntil: 'load' });
for (let i = 0; i < iterations; i++) {
  await timed('navigate', () => page.goto(url, { waitUntil: 'load' }));
  await timed('click', () => page.click('#go'));
  await timed('type', () => page.type('#name', 'hello world'));
}
await browser.close();
const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
console.log(JSON.stringify({
  navigate: median(times.navigate), click: median(times.click), type: median(times.type),
}));
