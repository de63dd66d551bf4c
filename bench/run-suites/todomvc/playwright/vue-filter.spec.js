const { test, expect } = require('@playwright/test');
test('vue: filter and clear completed todos', async ({ page }) => {
  await page.goto('/examples/vue/');
  await test.step('Add two todos and complete one', async () => {
    await page.locator('#new-todo').fill('Buy milk');
    await page.locator('#new-todo').press('Enter');
    await page.locator('#new-todo').fill('Walk the dog');
    await page.locator('#new-todo').press('Enter');
    await page.locator('#todo-list li:first-child .toggle').click();
  });
  await test.step('Show the active todos', async () => {
    await page.getByRole('link', { name: 'Active' }).click();
    await expect(page.getByText('Walk the dog')).toBeVisible();
    await expect(page.getByText('Buy milk')).toBeHidden();
  });
  await test.step('Clear the completed todos', async () => {
    await page.getByRole('link', { name: 'All' }).click();
    await page.locator('#clear-completed').click();
    await expect(page.getByText('Buy milk')).toBeHidden();
    await expect(page.getByText('1 item left')).toBeVisible();
  });
});
