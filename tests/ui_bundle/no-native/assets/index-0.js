document.body.textContent="hello";
