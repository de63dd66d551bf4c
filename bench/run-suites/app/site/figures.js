document.getElementById('figures').textContent = '42 orders this month, 3 returned';
