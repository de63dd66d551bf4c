// Two components with open shadow roots: a shelf item in a frame that adds itself to the
// basket of the page around the frame, and the basket's total, which redraws on each add.
class ShelfItem extends HTMLElement {
  connectedCallback() {
    const root = this.attachShadow({ mode: 'open' });
    const item = this.getAttribute('item');
    root.innerHTML = `<style>div{padding:.5rem 0}</style><div><span>${item}</span>
      <button type="button">Add ${item}</button></div>`;
    root.querySelector('button').addEventListener('click', () => {
      window.parent.dispatchEvent(new CustomEvent('basket-add', { detail: item }));
    });
  }
}
class BasketTotal extends HTMLElement {
  connectedCallback() {
    this.items = [];
    this.root = this.attachShadow({ mode: 'open' });
    this.draw();
    window.addEventListener('basket-add', (event) => {
      this.items.push(event.detail);
      this.draw();
    });
  }
  draw() {
    const count = this.items.length;
    this.root.innerHTML = `<p class="total">${count === 0 ? 'The basket is empty'
      : `${count} in the basket: ${this.items.join(', ')}`}</p>`;
  }
}
customElements.define('shelf-item', ShelfItem);
customElements.define('basket-total', BasketTotal);
