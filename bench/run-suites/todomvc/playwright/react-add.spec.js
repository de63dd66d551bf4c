const { test, expect } = require('@playwright/test');
test('react: add two todos and complete one', async ({ page }) => {
  await page.goto('/examples/react/');
  await test.step('Add two todos', async () => {
    await page.locator('#new-todo').fill('Buy milk');
    await page.locator('#new-todo').press('Enter');
    await page.locator('#new-todo').fill('Walk the dog');
    await page.locator('#new-todo').press('Enter');
    await expect(page.getByText('Walk the dog')).toBeVisible();
    await expect(page.getByText('2 items left')).toBeVisible();
  });
  await test.step('Complete the first', async () => {
    await page.locator('#todo-list li:first-child .toggle').click();
    await expect(page.getByText('1 item left')).toBeVisible();
  });
});
