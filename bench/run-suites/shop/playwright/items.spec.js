const { test, expect } = require('@playwright/test');
test('The catalogue shows both items without errors', async ({ page }) => {
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto('/');
  await test.step('Both items are listed', async () => {
    await expect(page.getByText('Blue mug')).toBeVisible();
    await expect(page.getByText('Green teapot')).toBeVisible();
  });
  await test.step('The page reports no errors', async () => {
    expect(errors).toEqual([]);
  });
});
