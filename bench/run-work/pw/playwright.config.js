module.exports = {
  testDir: './tests',
  workers: 1,
  reporter: [['list'], ['json', { outputFile: 'results.json' }]],
  use: { headless: true, launchOptions: { executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] } },
};
