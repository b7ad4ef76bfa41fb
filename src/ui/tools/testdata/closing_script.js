const s = "</script><script>alert(1)";
